// Mesures partagées par le plancher et les bancs du programme (texte préfixé au corps évalué
// par la sonde) : les mêmes instants, pris de la même façon des deux côtés.

// Une bascule : act() change la visibilité ; temps depuis l'appel jusqu'au changement de style,
// à la première image dessinée après lui et à l'image complète (carte au repos).
async function measureToggle(map, act) {
  const t = {};
  let t0 = 0;
  let frames = 0;
  const since = () => Math.round(performance.now() - t0);
  const onStyle = () => { t.style ??= since(); };
  const onRender = () => { frames++; if (t.style !== undefined) t.first ??= since(); };
  map.on('styledata', onStyle);
  map.on('render', onRender);
  const idle = new Promise((r) => map.once('idle', () => { t.idle = since(); r(); }));
  t0 = performance.now();
  await act();
  t.script = since();
  await Promise.race([idle, new Promise((r) => setTimeout(r, 60000))]);
  map.off('styledata', onStyle);
  map.off('render', onRender);
  t.frames = frames;
  return t;
}

// Carte au repos (au plus ms).
function measureIdle(map, ms) {
  return new Promise((r) => {
    let done = false;
    const end = (v) => { if (!done) { done = true; r(v); } };
    map.once('idle', () => end(true));
    map.triggerRepaint();
    setTimeout(() => end(false), ms);
  });
}

// Saut au zoom 10 sur (lon, lat) puis 600 px vers l'est en 3 s : première image, image complète,
// intervalles entre images d'animation pendant le glissement, retour au repos.
async function measureDraw(gl, lon, lat, source) {
  for (let i = 0; i < 60 && !(gl.isStyleLoaded() && gl.loaded()); i++) await measureIdle(gl, 2000);
  await measureIdle(gl, 30000);
  const t0 = performance.now();
  let firstRender = null;
  gl.once('render', () => { firstRender = performance.now() - t0; });
  const drawn = new Promise((r) => { gl.once('idle', () => r(true)); setTimeout(() => r(false), 120000); });
  gl.jumpTo({ center: [lon, lat], zoom: 10 });
  const complete = (await drawn) ? performance.now() - t0 : null;
  const features = gl.queryRenderedFeatures().filter((f) => f.source === source).length;
  const frames = [];
  let last = null;
  let on = true;
  const tick = (t) => { if (last !== null) frames.push(t - last); last = t; if (on) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const moved = new Promise((r) => gl.once('moveend', r));
  const p0 = performance.now();
  gl.panBy([600, 0], { duration: 3000, easing: (k) => k });
  await moved;
  on = false;
  const pan = performance.now() - p0;
  const s0 = performance.now();
  const settled = await measureIdle(gl, 120000);
  const settle = settled ? performance.now() - s0 : null;
  frames.sort((a, b) => a - b);
  const q = (p) => frames[Math.min(frames.length - 1, Math.floor(p * frames.length))];
  const canvas = gl.getCanvas();
  return { firstRender, complete, features, pan, frames: frames.length, median: q(0.5), p95: q(0.95),
    longest: frames[frames.length - 1], settle, canvas: canvas.width + 'x' + canvas.height };
}

// Sources, calques et images que le programme a posés sur le fond (calques retenus par keep),
// tels quels, pour que le plancher dessine exactement les mêmes (floor.js, --extra).
function dumpExtra(map, keep) {
  const style = map.getStyle();
  const layers = style.layers.filter((l) => l.source && keep(l, style.sources[l.source]));
  const sources = {};
  for (const l of layers) sources[l.source] = style.sources[l.source];
  const images = {};
  for (const name of map.listImages()) {
    const img = map.style.getImage(name);
    if (!img?.data?.data) continue;
    let bin = '';
    const bytes = img.data.data;
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    images[name] = { width: img.data.width, height: img.data.height, pixelRatio: img.pixelRatio, sdf: img.sdf, data: btoa(bin) };
  }
  return { sources, layers, images };
}
