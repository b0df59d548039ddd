// Calendrier AIRAC, vérifié sur la table de cas partagée avec le cœur natif.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  AIRAC_EPOCH_UTC, AIRAC_PERIOD_MS, airacCycleStart, nextAiracStart, airacCycleId,
} from '../../frontend/src/js/data/airac.js';

const table = JSON.parse(readFileSync(new URL('../fixtures/airac/cycles.json', import.meta.url), 'utf8'));
const day = (text) => Date.parse(`${text}T00:00:00Z`);

describe('constantes', () => {
  test('époque et période', () => {
    assert.equal(AIRAC_EPOCH_UTC, 1577923200000);
    assert.equal(AIRAC_PERIOD_MS, 2419200000);
  });
});

describe('table de cas partagée', () => {
  for (const c of table.cases) {
    test(`${c.at} → ${c.id}${c.note ? ` (${c.note})` : ''}`, () => {
      const at = Date.parse(c.at);
      assert.equal(airacCycleId(at), c.id);
      assert.equal(airacCycleStart(at), day(c.start));
      assert.equal(nextAiracStart(at), day(c.next));
      // Une Date donne le même résultat que ses millisecondes.
      assert.equal(airacCycleId(new Date(at)), c.id);
    });
  }
});

describe('débuts de cycle', () => {
  test('120 cycles depuis l’époque, tous un jeudi à 00:00 UTC, espacés de 28 jours', () => {
    let start = AIRAC_EPOCH_UTC;
    for (let i = 0; i < 120; i++) {
      const d = new Date(start);
      assert.equal(d.getUTCDay(), 4, d.toISOString());
      assert.equal(airacCycleStart(start + AIRAC_PERIOD_MS - 1), start);
      assert.equal(nextAiracStart(start) - airacCycleStart(start), AIRAC_PERIOD_MS);
      start = nextAiracStart(start);
    }
  });
  test('les rangs d’une année se suivent depuis 01', () => {
    let start = Date.UTC(2019, 0, 3);
    let previous = null;
    for (let i = 0; i < 100; i++) {
      const id = airacCycleId(start);
      if (previous && id.slice(0, 2) === previous.slice(0, 2)) {
        assert.equal(Number(id.slice(2)), Number(previous.slice(2)) + 1, id);
      } else {
        assert.equal(id.slice(2), '01', id);
      }
      previous = id;
      start = nextAiracStart(start);
    }
  });
  test('sans argument : le cycle en vigueur maintenant', () => {
    const before = airacCycleId(Date.now());
    const id = airacCycleId();
    assert.ok(id === before || id === airacCycleId(Date.now()));
  });
});
