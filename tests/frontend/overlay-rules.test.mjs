// Règles des surcouches : regroupement des obstacles, profil compact, assainissement des réglages,
// espaces au point (trous, ordre), aimantation (égalités), textes et placement des cartouches.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { clusterObstacles, obstacleClusterFeatureCollection } from '../../frontend/src/js/map/ObstacleClusters.js';
import { obstacleIsVisible, obstacleAltitudeFt } from '../../frontend/src/js/map/ObstacleIcons.js';
import { activityOf, activityReference } from '../../frontend/src/js/map/ActivityZones.js';
import { labelCoverageIsValid } from '../../frontend/src/js/map/LabelCoverage.js';
import { layoutCompactProfile, profileScale } from '../../frontend/src/js/map/AirspaceProfileLayout.js';
import {
  sanitizeOverlayZoomTuning, evaluateZoomCurve, createDefaultOverlayZoomTuning, buildZoomInterpolation,
  sanitizeWindBarbAppearance, getOverlayTuningSizeValue, isOverlayZoomVisible,
} from '../../frontend/src/js/map/OverlayZoomTuning.js';
import { airspacesAtPoint, pickSnapTarget } from '../../frontend/src/js/map/PointQueries.js';
import { inspectorLimitText, airspaceLimitsText, airspaceFrequencyRows, hoursText, inspectorBodyHtml } from '../../frontend/src/js/map/AirspaceInspectorContent.js';
import { aptCardLayout, buildNavCardData, placeNavCards, navCardUnscaledSize } from '../../frontend/src/js/map/AirportLabelCards.js';
import { loadOverlayTuningPrefs, TUNING_DEFAULTS_BASE } from '../../frontend/src/js/dev/TuningDefaultsStash.js';
import { addStopTo, dragVisibilityHandle } from '../../frontend/src/js/dev/OverlayTuningManager.js';
import { fitTitle, closeCrossHit } from '../../frontend/src/js/map/AirspacePressCards.js';
import { state } from '../../frontend/src/js/state.js';

const pt = (x, y, props = {}) => ({ type: 'Feature', geometry: { type: 'Point', coordinates: [x, y] }, properties: props });
const identity = (lat, lng) => ({ x: lng, y: lat });

describe('clusterObstacles', () => {
  test('groups by screen radius, carrier is the highest, high flag from any member', () => {
    const three = [pt(0, 0, { elevation: 200 }), pt(3, 0, { elevation: 253 }), pt(0, 4, { elevation: 210 })];
    const [g] = clusterObstacles(three, { project: identity, radiusPx: 10 });
    assert.deepEqual(g, { lng: 3, lat: 0, count: 3, altFt: 253, high: false });
    const mixed = [pt(0, 0, { elevation: 900, height: 320 }), pt(5, 0, { elevation: 400, height: 640 })];
    assert.deepEqual(clusterObstacles(mixed, { project: identity, radiusPx: 30 }).map((x) => [x.altFt, x.high, x.count]), [[900, true, 2]]);
    const apart = [pt(0, 0), pt(20, 0)];
    assert.equal(clusterObstacles(apart, { project: identity, radiusPx: 30 }).length, 1);
    assert.equal(clusterObstacles(apart, { project: identity, radiusPx: 5 }).length, 2);
    assert.deepEqual(clusterObstacles(undefined, { project: identity }), []);
  });

  test('unknown altitude group has no _altFt and an empty label', () => {
    const fc = obstacleClusterFeatureCollection(clusterObstacles([pt(1, 1)], { project: identity }));
    assert.deepEqual(fc.features[0].properties, { _high: 0, _label: '' });
  });

  test('visibility, units and activity references', () => {
    const cases = [
      [{ name: 'Eolienne', height: 120 }, true], [{ name: 'Pylône', height: 299 }, false],
      [{ name: 'Pylône', height: 320 }, true], [{ height: null }, true], [{ height: { value: null } }, true],
    ];
    for (const [p, want] of cases) assert.equal(obstacleIsVisible(p), want, JSON.stringify(p));
    assert.equal(obstacleAltitudeFt({ elevation: { value: 100, unit: 0 } }), 328);
    assert.equal(activityOf({ sia: { kind: 'TrPVL' } }), 'cable');
    assert.equal(activityOf({ sia: { kind: 'SUR' } }), null);
    assert.equal(activityReference({ sia: { id: '[LF][AP 31-002]' } }), '31-002');
    assert.equal(activityReference({ sia: { id: 'Vol 6158' } }), '');
  });

  test('label coverage', () => {
    const bounds = { south: 40, north: 50, west: 0, east: 10 };
    assert.equal(labelCoverageIsValid({ zoom: 9, bounds }, { zoom: 9.25, bounds }), false);
    assert.equal(labelCoverageIsValid({ zoom: 9, cleared: true }, { zoom: 9, bounds }), true);
    assert.equal(labelCoverageIsValid({ zoom: 9, cleared: true }, { zoom: 8, bounds }), false);
    assert.equal(labelCoverageIsValid({ zoom: 9, bounds: { ...bounds, west: 170, east: -170 } }, { zoom: 9, bounds }), false);
  });
});

describe('layoutCompactProfile', () => {
  const sl = (name, lowerFt, upperFt, role = 'base') => ({ name, lowerFt, upperFt, role });
  test('nesting, shared ceiling label and hidden floor', () => {
    const { bands } = layoutCompactProfile([sl('CTR', 0, 2500), sl('AREA', 1700, 4500), sl('TMA', 2500, 4500)]);
    const by = Object.fromEntries(bands.map((b) => [b.name, b]));
    assert.deepEqual([by.CTR.depth, by.TMA.depth, by.AREA.depth], [0, 0, 1]);
    assert.deepEqual([by.TMA.showUpper, by.AREA.showUpper], [true, false]);
    assert.deepEqual([by.AREA.showLower, by.TMA.showLower], [true, false]);
  });
  test('info only, flat slice and overflow', () => {
    assert.deepEqual(layoutCompactProfile([sl('FIR', 0, 19500, 'info')]), { bands: [], topFt: null });
    assert.ok(layoutCompactProfile([sl('X', 3000, 3000)]).bands[0].heightPct >= 1.5);
    const nested = [0, 1, 2, 3, 4].map((i) => sl(`N${i}`, i * 100, 10000 - i * 100));
    const last = layoutCompactProfile(nested).bands[4];
    assert.deepEqual([last.depth, last.overflow], [3, true]);
  });
  test('scale keeps a low control zone readable', () => {
    const f = profileScale([0, 2500, 4500, 6000, 11500, 14500, 19500], 19500);
    assert.equal(f(0), 0);
    assert.equal(Math.round(f(19500)), 100);
    assert.ok(f(2500) > 20);
  });
});

describe('overlay zoom tuning', () => {
  test('sanitising table', () => {
    const def = createDefaultOverlayZoomTuning();
    const cases = [
      ['non-object', 'x', (r) => assert.deepEqual(r, def)],
      ['null minzoom stays', { apt_icon: { minzoom: null } }, (r) => assert.equal(r.apt_icon.minzoom, null)],
      ['missing minzoom takes default', { apt_icon: { maxzoom: 12 } }, (r) => assert.equal(r.apt_icon.minzoom, 5)],
      ['max below min', { apt_icon: { minzoom: 12, maxzoom: 10 } }, (r) => assert.equal(r.apt_icon.maxzoom, 12)],
      ['equal stops spaced', { nav_icon: { stops: [{ zoom: 5, value: 1 }, { zoom: 5, value: 1 }] } }, (r) => assert.deepEqual(r.nav_icon.stops.map((s) => s.zoom), [5, 5.1])],
      ['spacing clamped at 20', { nav_icon: { stops: [{ zoom: 20, value: 1 }, { zoom: 20, value: 1 }] } }, (r) => assert.deepEqual(r.nav_icon.stops.map((s) => s.zoom), [20, 20])],
      ['clamps and decimals', { asp_label: { stops: [{ zoom: 1, value: 0 }, { zoom: 30, value: 100 }] }, itv: { stops: [{ zoom: 1, value: 0 }, { zoom: 30, value: 100 }] } },
        (r) => {
          assert.deepEqual(r.asp_label.stops, [{ zoom: 2.5, value: 0.01 }, { zoom: 20, value: 64 }]);
          assert.equal(r.itv.stops[0].value, 0);
        }],
      ['one stop falls back', { hot: { stops: [{ zoom: 8, value: 3 }] } }, (r) => assert.deepEqual(r.hot.stops, def.hot.stops)],
      ['legacy layer key', { obs: { minzoom: 11, maxzoom: 15, stops: [{ zoom: 10, value: 1.234 }, { zoom: 12, value: 2 }] } },
        (r) => {
          for (const k of ['obs_icon', 'obs_label', 'obs_wind_icon', 'obs_wind_label']) assert.equal(r[k].minzoom, 11);
          assert.equal(r.obs_icon.stops[0].value, 1.23);
          assert.equal(r.obs_label.stops[0].value, 1.2);
        }],
    ];
    for (const [name, input, check] of cases) {
      const r = sanitizeOverlayZoomTuning(input);
      assert.deepEqual(Object.keys(r), Object.keys(def), name);
      check(r);
    }
  });
  test('curve readers and wind barbs', () => {
    const def = createDefaultOverlayZoomTuning();
    assert.deepEqual([9, 5, 15].map((z) => +evaluateZoomCurve(def.rpp_icon, z).toFixed(4)), [0.4, 0.3, 0.8]);
    assert.deepEqual(buildZoomInterpolation(def.hot.stops, 2.5 / 6).slice(3), [7, 3.75, 13, 3.75]);
    assert.equal(getOverlayTuningSizeValue({}, 'apt_icon', 9), 1);
    assert.equal(isOverlayZoomVisible({}, 'apt_icon', 1), true);
    assert.equal(isOverlayZoomVisible(def, 'apt_icon', 13), true);
    assert.deepEqual(sanitizeWindBarbAppearance({ lengthScale: 5, strokeWidth: 'abc' }), { lengthScale: 1.8, strokeWidth: 1.5 });
  });
  test('stale stored profile is ignored, panel rules', () => {
    assert.deepEqual(loadOverlayTuningPrefs({ tuningDefaultsBase: 'deadbeef', overlayZoomTuning: { a: 1 } }), {});
    assert.deepEqual(loadOverlayTuningPrefs({ tuningDefaultsBase: TUNING_DEFAULTS_BASE, overlayZoomTuning: { a: 1 } }).overlayZoomTuning, { a: 1 });
    assert.match(TUNING_DEFAULTS_BASE, /^[0-9a-f]{8}$/);
    const added = addStopTo([{ zoom: 8, value: 1 }, { zoom: 10, value: 2 }, { zoom: 13, value: 4 }]);
    assert.deepEqual(added[3], { zoom: 11.5, value: 3 });
    assert.equal(dragVisibilityHandle({ minzoom: 9, maxzoom: 12 }, 'min', 2.6).minzoom, null);
    assert.equal(dragVisibilityHandle({ minzoom: 9, maxzoom: 12 }, 'min', 15).minzoom, 11.9);
  });
});

describe('point queries', () => {
  const square = (x0, y0, x1, y1, holes = []) => ({ type: 'Feature', properties: { type: 'CTR' }, geometry: { type: 'Polygon', coordinates: [[[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]], ...holes] } });
  test('airspaces at point: smallest box first, holes excluded, filters', () => {
    const tma = { ...square(0, 0, 10, 10), properties: { name: 'TMA', type: 'TMA' } };
    const ctr = { ...square(4, 4, 6, 6), properties: { name: 'CTR', type: 'CTR' } };
    const ring = { ...square(0, 0, 10, 10, [[[4, 4], [6, 4], [6, 6], [4, 6], [4, 4]]]), properties: { name: 'HOLE', type: 'CTA' } };
    const names = (list) => list.map((f) => f.properties.name);
    assert.deepEqual(names(airspacesAtPoint({ lat: 5, lng: 5 }, [tma, ctr, ring], { respectFilters: false })), ['CTR', 'TMA']);
    assert.deepEqual(names(airspacesAtPoint({ lat: 1, lng: 1 }, [tma, ctr, ring], { respectFilters: false })), ['TMA', 'HOLE']);
    const saved = state.aspFilters;
    state.aspFilters = {};
    assert.deepEqual(airspacesAtPoint({ lat: 5, lng: 5 }, [tma, ctr], { respectFilters: true }), []);
    state.aspFilters = saved;
  });
  test('snap tie rules and radius edge', () => {
    const project = (p) => ({ x: p.lng, y: p.lat });
    const origin = { x: 0, y: 0 };
    const rpp = pt(6, 0, { name: 'PR' });
    const apt = pt(0, 6, { icao: 'LFXX' });
    const layers = [{ key: 'rpp', features: [rpp] }, { key: 'nav', features: [] }, { key: 'apt', features: [apt] }];
    assert.equal(pickSnapTarget({ origin, layers, project }).key, 'rpp');
    assert.equal(pickSnapTarget({ origin, layers, project, userWaypoint: { lat: 1, lng: 1, name: 'Moi', distancePx: 6 } }).key, 'usr');
    const at = (d) => pickSnapTarget({ origin, layers: [{ key: 'rpp', features: [pt(d, 0, { name: 'E' })] }], project });
    assert.equal(at(11)?.label, 'E');
    assert.equal(at(11.01), null);
  });
});

describe('inspector texts and label cards', () => {
  test('limits, frequencies, hours, escaping', () => {
    assert.equal(airspaceLimitsText({ properties: { lowerLimit: 'SFC', upperLimit: 'FL 065' } }), 'Surface - FL65');
    assert.equal(airspaceLimitsText({ properties: { lowerLimit: '1500 ASFC', upperLimit: '3500 AMSL' } }), '1500 ft AGL - 3500 ft');
    assert.equal(inspectorLimitText(''), '');
    const rows = airspaceFrequencyRows({ properties: { frequencies: [{ value: '120.000' }, { value: '123.450', primary: true }, { value: '278.000' }, { value: '120.000' }] } }, 3);
    assert.deepEqual(rows.map((r) => r.value), ['123,450', '120,000']);
    const slots = (s) => Array.from({ length: 7 }, (_, i) => ({ dayOfWeek: i, ...s }));
    assert.equal(hoursText({ operatingHours: slots({ startTime: '00:00', endTime: '00:00' }) }), 'H24');
    assert.equal(hoursText({ operatingHours: slots({ sunrise: true, sunset: true }) }), 'HJ');
    assert.equal(hoursText({ operatingHours: [{ dayOfWeek: 0, startTime: '08:00', sunset: true }] }), 'Lun 08:00–SS');
    const html = inspectorBodyHtml({ airspaces: [{ properties: { name: '<img src=x onerror=alert(1)>', type: 'CTR', class: 'D' } }], airports: [], errors: [] });
    assert.ok(!html.includes('<img'));
    assert.ok(html.includes('&lt;img'));
  });
  test('airport and navaid cards', () => {
    const measure = (s) => String(s).length * 7;
    assert.equal(aptCardLayout({ code: 'LFXX' }, measure).height, 17);
    assert.equal(aptCardLayout({}, measure), null);
    assert.equal(aptCardLayout({ code: 'LFXX', isMilitary: true }, measure).color, '#901806');
    const vor = buildNavCardData({ _nav_kind: 'vor-dme', name: 'Abbeville', identifier: 'ABB', frequency: { value: '108.450', unit: 2 } });
    assert.deepEqual([vor.nameText, vor.boxed], ['ABBEVILLE', '(D) ABB 108.45']);
    const ndb = buildNavCardData({ _nav_kind: 'ndb', name: 'X', identifier: 'XX', frequency: { value: 331, unit: 1 } });
    assert.deepEqual([ndb.showName, ndb.boxed], [false, 'XX 331']);
    assert.equal(buildNavCardData({ _nav_kind: 'tacan', identifier: 'TC', frequency: '113.000' }).boxed, '(D) TC (113)');
    const card = { kind: 'vor', showName: false, nameText: '', boxed: 'AAA' };
    const size = navCardUnscaledSize(card, measure);
    const p = { x: 0, y: 0 };
    const east = { x: 26, y: -18, w: size.width, h: 10 };
    assert.deepEqual(placeNavCards([{ p, card, size }], { scale: 1, occupied: [east] })[0], [26, 4]);
    assert.deepEqual(placeNavCards([{ p, card: { ...card, kind: 'ndb' }, size }], { scale: 1, occupied: [{ x: 26, y: -42, w: size.width, h: 2 }] })[0], [26, -size.height - 8]);
    const everywhere = { x: -1000, y: -1000, w: 2000, h: 2000 };
    assert.deepEqual(placeNavCards([{ p, card, size }], { scale: 1, occupied: [everywhere] })[0], [26, -18]);
  });
  test('airspace card title and close cross on the top card', () => {
    assert.equal(fitTitle('ABCDEFGHIJ', 50, (s) => s.length * 10), 'ABCD…');
    const cards = [{ id: 1, latlng: { lat: 45, lng: 1 } }, { id: 2, latlng: { lat: 45, lng: 1 } }];
    const hit = closeCrossHit(cards, { x: 0, y: 0 }, () => ({ x: 0, y: 0 }), 10);
    assert.equal(hit, null);
  });
});
