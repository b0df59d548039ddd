// Échelle de l'interface et détection de la plateforme tactile.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { suggestUiScaleKey, scaleVariables, initUiScale, setUiScale, setUiScaleFlightMode, getUiScaleKey } from '../../frontend/src/js/ui/UiScale.js';
import { detectMobilePlatform } from '../../frontend/src/js/ui/MobilePlatform.js';

describe('suggestUiScaleKey', () => {
  const cases = [
    [3840, 1, false, 'large'],
    [2560, 1, false, 'confort'],
    [1920, 1, false, 'standard'],
    [3840, 2, false, 'standard'],
    [1366, 1, false, 'compact'],
    [390, 3, true, 'standard'],
    [undefined, undefined, false, 'standard'],
    [2200, 0, false, 'confort'],
  ];
  for (const [w, r, touch, key] of cases) test(`${w} px à ${r} (tactile ${touch}) → ${key}`, () => assert.equal(suggestUiScaleKey(w, r, touch), key));
});

describe('scaleVariables', () => {
  const cases = [
    ['standard', true, 1, 1.15],
    ['large', true, 1.3, 1],
    ['compact', false, 0.9, 1],
    ['inconnue', false, 1, 1],
  ];
  for (const [key, boost, scale, b] of cases) {
    test(`${key}, surcroît ${boost}`, () => {
      const v = scaleVariables(key, boost);
      assert.equal(v.scale, scale);
      assert.ok(Math.abs(v.boost - b) < 1e-12);
    });
  }
});

describe('initUiScale et setUiScale', () => {
  const props = {};
  const classes = new Set();
  globalThis.document = {
    documentElement: {
      style: { setProperty: (k, v) => { props[k] = v; } },
      classList: { contains: (c) => classes.has(c) },
    },
  };
  const data = {};
  globalThis.localStorage = { getItem: (k) => data[k] ?? null, setItem: (k, v) => { data[k] = v; } };
  globalThis.screen = { width: 3840 };
  globalThis.devicePixelRatio = 1;

  test('« confort » en préférence : gardé, --ui-scale 1.15, rien d’enregistré', () => {
    assert.equal(initUiScale({ uiScale: 'confort' }), 'confort');
    assert.equal(props['--ui-scale'], '1.15');
    assert.equal(props['--ui-scale-boost'], '1');
    assert.equal(data.skarvel_prefs, undefined);
  });
  test('valeur inconnue : suggestion enregistrée', () => {
    assert.equal(initUiScale({ uiScale: 'gigantesque' }), 'large');
    assert.equal(JSON.parse(data.skarvel_prefs).uiScale, 'large');
  });
  // screen.width est en pixels CSS : le rapport de pixels ne s'y applique qu'une fois.
  const screens = [
    [2560, 1.5, 'confort'],
    [1920, 2, 'standard'],
    [1280, 2, 'compact'],
    [3840, 1, 'large'],
  ];
  for (const [width, ratio, key] of screens) {
    test(`première ouverture, écran de ${width} px CSS à ${ratio} → ${key}`, () => {
      globalThis.screen = { width };
      globalThis.devicePixelRatio = ratio;
      try {
        assert.equal(initUiScale({}), key);
      } finally {
        globalThis.screen = { width: 3840 };
        globalThis.devicePixelRatio = 1;
      }
    });
  }
  test('setUiScale : clé inconnue ignorée ; surcroît du mode vol', () => {
    assert.equal(setUiScale('standard'), 'standard');
    assert.equal(setUiScale('énorme'), 'standard');
    setUiScaleFlightMode(true);
    assert.equal(props['--ui-scale-boost'], '1.15');
    classes.add('is-mobile');
    setUiScaleFlightMode(true);
    assert.equal(props['--ui-scale-boost'], '1');
    assert.equal(getUiScaleKey(), 'standard');
  });
});

describe('detectMobilePlatform', () => {
  const cases = [
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 0, null],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8)', 5, 'android'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 5, 'ios'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 5, 'ios'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 0, null],
  ];
  for (const [ua, touch, platform] of cases) {
    test(`${ua.slice(13, 40)}… (${touch} points) → ${platform}`, () => assert.equal(detectMobilePlatform({ userAgent: ua, maxTouchPoints: touch }), platform));
  }
  test('surcharge par la requête « mobile=1 » : iOS', () => {
    globalThis.location = { search: '?mobile=1' };
    try {
      assert.equal(detectMobilePlatform({ userAgent: 'X11; Linux' }), 'ios');
    } finally {
      delete globalThis.location;
    }
  });
});
