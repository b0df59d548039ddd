// Types géographiques : LatLng, Point, LatLngBounds et leurs fabriques.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { LatLng, Point, LatLngBounds, latLng, screenPoint, latLngBounds, clampLat, EARTH_RADIUS_M } from '../../frontend/src/js/map/geometry.js';

describe('latLng', () => {
  const cases = [
    ['paire (43, 5), latitude d’abord', [[43, 5]], [43, 5]],
    ['objet lat/lng', [{ lat: 1, lng: 2 }], [1, 2]],
    ['objet latitude/lon', [{ latitude: 3, lon: 4 }], [3, 4]],
    ['objet latitude/longitude', [{ latitude: 5, longitude: 6 }], [5, 6]],
    ['deux nombres', [7, 8], [7, 8]],
    ['valeurs invalides', ['x', undefined], [0, 0]],
  ];
  for (const [label, args, [lat, lng]] of cases) {
    test(label, () => {
      const p = latLng(...args);
      assert.ok(p instanceof LatLng);
      assert.deepEqual([p.lat, p.lng], [lat, lng]);
    });
  }
  test('un LatLng est rendu tel quel ; toArray en ordre GeoJSON', () => {
    const p = latLng([43, 5]);
    assert.equal(latLng(p), p);
    assert.deepEqual(p.toArray(), [5, 43]);
  });
  test('equals avec marge, distanceTo en mètres', () => {
    assert.ok(latLng(1, 1).equals({ lat: 1 + 1e-10, lng: 1 }));
    assert.ok(!latLng(1, 1).equals({ lat: 1.001, lng: 1 }));
    assert.ok(latLng(1, 1).equals({ lat: 1.001, lng: 1 }, 0.01));
    const d = latLng(0, 0).distanceTo([0, 1]);
    assert.ok(Math.abs(d - (Math.PI / 180) * EARTH_RADIUS_M) < 1e-6);
  });
});

describe('Point', () => {
  test('opérations renvoyant de nouveaux points', () => {
    const p = new Point(1, 2);
    assert.deepEqual(p.add([3, 4]), new Point(4, 6));
    assert.deepEqual(p.subtract({ x: 1, y: 1 }), new Point(0, 1));
    assert.deepEqual(p.multiplyBy(2), new Point(2, 4));
    assert.deepEqual(p.divideBy(2), new Point(0.5, 1));
    assert.deepEqual(new Point(1.4, 1.6).round(), new Point(1, 2));
    assert.equal(new Point(0, 0).distanceTo(new Point(3, 4)), 5);
    assert.deepEqual([p.x, p.y], [1, 2]);
  });
  test('screenPoint et valeurs invalides', () => {
    const p = new Point(1, 2);
    assert.equal(screenPoint(p), p);
    assert.deepEqual(screenPoint('a', null), new Point(0, 0));
  });
});

describe('LatLngBounds', () => {
  test('vide au départ, puis étendue par des points de toutes formes', () => {
    const b = new LatLngBounds();
    assert.equal(b.isValid(), false);
    b.extend([43, 5]).extend({ lat: 44, lng: 6 }).extend([[42, 4], [45, 7]]);
    assert.deepEqual([b.getSouth(), b.getNorth(), b.getWest(), b.getEast()], [42, 45, 4, 7]);
    assert.equal(b.isValid(), true);
    assert.deepEqual(b.getCenter(), new LatLng(43.5, 5.5));
    assert.equal(b.toBBoxString(), '4,42,7,45');
  });
  test('contains inclusif, pad et extension par une autre emprise', () => {
    const b = latLngBounds([40, 0], [50, 10]);
    assert.ok(b.contains([40, 10]));
    assert.ok(!b.contains([39.9, 5]));
    const p = b.pad(0.1);
    assert.deepEqual([p.getSouth(), p.getNorth(), p.getWest(), p.getEast()], [39, 51, -1, 11]);
    const c = new LatLngBounds().extend(b);
    assert.equal(c.toBBoxString(), b.toBBoxString());
    assert.equal(latLngBounds(b), b);
  });
  test('coins', () => {
    const b = latLngBounds([40, 0], [50, 10]);
    assert.deepEqual(b.getSouthEast(), new LatLng(40, 10));
    assert.deepEqual(b.getNorthWest(), new LatLng(50, 0));
  });
});

test('clampLat', () => {
  assert.equal(clampLat(90), 85.05112878);
  assert.equal(clampLat(-90), -85.05112878);
  assert.equal(clampLat('x'), 0);
  assert.equal(clampLat(12), 12);
});
