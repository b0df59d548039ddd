// Registre des images de la route : noms stables par dessin, une image inutilisée vit encore
// exactement un dessin, cadre des caps redessiné seulement quand sa clé change.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { HEADING_FRAME_IMAGE, RouteImageRegistry } from '../../frontend/src/js/route/routeImageRegistry.js';

function registry() {
  const built = { text: [], frame: 0 };
  const r = new RouteImageRegistry({
    buildText: (text, size, color) => { built.text.push(`${text}|${size}|${color}`); return { text }; },
    buildFrame: () => { built.frame += 1; return { frame: built.frame }; },
  });
  return { r, built };
}

// Un dessin : les textes donnés, la liste d'images enregistrée en retour.
function redraw(r, texts, style = { hdgW: 75, hdgH: 80, hdgStroke: 2.5 }) {
  const frame = r.frameEntry(style);
  const used = new Map();
  const names = texts.map((text) => r.textImage('rhdg-label', text, 30, '#ff00ff', used));
  return { frame, names, entries: [frame.entry, ...r.finish(used)].filter(Boolean) };
}

describe('RouteImageRegistry', () => {
  test('un même texte garde son nom et son canevas d’un dessin à l’autre', () => {
    const { r, built } = registry();
    const first = redraw(r, ['094°', '271°']);
    const second = redraw(r, ['271°', '094°']);
    assert.deepEqual(first.names, ['rtxt-0', 'rtxt-1']);
    assert.deepEqual(second.names, ['rtxt-1', 'rtxt-0']);
    assert.deepEqual(built.text, ['094°|30|#ff00ff', '271°|30|#ff00ff'], 'aucun canevas redessiné');
    const other = r.textImage('rtck-label', '094°', 30, '#ff00ff', new Map());
    assert.equal(other, 'rtxt-2', 'autre préfixe, autre dessin');
  });

  test('un texte abandonné reste enregistré exactement un dessin de plus', () => {
    const { r } = registry();
    redraw(r, ['094°', '271°']);
    const names = (d) => d.entries.map((e) => e.name).sort();
    assert.deepEqual(names(redraw(r, ['094°'])), [HEADING_FRAME_IMAGE, 'rtxt-0', 'rtxt-1']);
    assert.deepEqual(names(redraw(r, ['094°'])), [HEADING_FRAME_IMAGE, 'rtxt-0']);
  });

  test('cadre : redessiné au premier dessin et quand le style change, stable sinon ; vidé avec la route', () => {
    const { r, built } = registry();
    const cases = [
      [{ hdgW: 75, hdgH: 80, hdgStroke: 2.5 }, true, 1],
      [{ hdgW: 75, hdgH: 80, hdgStroke: 2.5 }, false, 1],
      [{ hdgW: 90, hdgH: 96, hdgStroke: 2.5 }, true, 2],
    ];
    for (const [style, changed, frames] of cases) {
      const { frame } = redraw(r, ['094°'], style);
      assert.equal(frame.changed, changed);
      assert.equal(frame.entry.options.stable, !changed);
      assert.equal(built.frame, frames);
    }
    r.reset();
    assert.equal(redraw(r, [], { hdgW: 90, hdgH: 96, hdgStroke: 2.5 }).frame.changed, true, 'après une route vide');
  });
});
