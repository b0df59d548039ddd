// Couche de pluie scalaire : chaque tuile de l'archive porte un code logarithmique du taux ; le
// programme de fragments le décode, le colore par la palette, efface la bruine numérique et y
// pose la texture écran (points, lignes, grille).
import { sanitizeWeatherRenderTuning } from './WeatherRenderTuning.js';
import { clamp } from '../utils/math.js';

const MAX_LAT = 85.05112878;
const MAX_TEXTURES = 160;
const MAX_READERS = 3;
// Délai avant de redemander une tuile dont la lecture a échoué.
const RAIN_TILE_RETRY_MS = 5000;

const DEFAULT_ENCODING = Object.freeze({
  noDataCode: 0, minimumCode: 1, maximumCode: 255, minimumRateMmH: 0.05, maximumRateMmH: 100,
  minimumVisibleRateMmH: 0.15, fullyVisibleRateMmH: 0.25, displayUnit: 'mm/h',
});

const DEFAULT_RAIN_COLOR_STOPS = Object.freeze([
  [0.1, '#9ad4ff', 0], [0.5, '#5aa9f0', 0.35], [1, '#2f7fe0', 0.45], [2.5, '#1fa64a', 0.58], [5, '#7cc92e', 0.66],
  [10, '#f5d423', 0.76], [20, '#f5901e', 0.84], [50, '#e5322a', 0.9], [100, '#c822b8', 0.94],
].map(([rateMmH, color, opacity]) => Object.freeze({ rateMmH, color, opacity })));

const finite = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export function normalizeScalarRainStyle(style) {
  const s = style && typeof style === 'object' ? style : {};
  const given = s.encoding && typeof s.encoding === 'object' ? { ...s.encoding } : {};
  delete given.accumulationHours;
  const e = {};
  for (const [k, d] of Object.entries(DEFAULT_ENCODING)) e[k] = k === 'displayUnit' ? d : finite(given[k], d);
  e.maximumRateMmH = clamp(e.maximumRateMmH, 1, 500);
  e.minimumVisibleRateMmH = clamp(e.minimumVisibleRateMmH, 0, e.maximumRateMmH - 0.01);
  const fully = typeof given.fullyVisibleRateMmH === 'number' && Number.isFinite(given.fullyVisibleRateMmH)
    ? given.fullyVisibleRateMmH : Math.max(0.25, e.minimumVisibleRateMmH + 0.01);
  e.fullyVisibleRateMmH = clamp(fully, e.minimumVisibleRateMmH + 0.01, e.maximumRateMmH);
  let stops = s.encoding?.displayUnit === 'mm/h' && Array.isArray(s.colorStops) ? s.colorStops : [];
  stops = stops.map((st) => ({
    rateMmH: clamp(finite(st?.rateMmH, 0), 0, e.maximumRateMmH),
    color: typeof st?.color === 'string' && /^#[0-9a-fA-F]{6}$/.test(st.color) ? st.color : '#7de4ff',
    opacity: clamp(finite(st?.opacity, 0), 0, 1),
  })).sort((a, b) => a.rateMmH - b.rateMmH);
  if (!stops.length) stops = DEFAULT_RAIN_COLOR_STOPS.map((st) => ({ ...st }));
  return {
    ...s,
    rendering: s.rendering ?? 'scalar-webgl-pattern',
    encoding: e,
    colorStops: stops,
    patterns: s.patterns && typeof s.patterns === 'object' ? s.patterns : {},
  };
}

export function scalarRainRateForCode(code, style) {
  const e = normalizeScalarRainStyle(style).encoding;
  const c = Number(code);
  if (!Number.isFinite(c) || c < e.minimumCode) return null;
  const r = clamp((c - e.minimumCode) / Math.max(1, e.maximumCode - e.minimumCode), 0, 1);
  return e.minimumRateMmH * Math.exp(r * Math.log(e.maximumRateMmH / e.minimumRateMmH));
}

export function scalarRainVisibilityForRate(rate, style) {
  const e = normalizeScalarRainStyle(style).encoding;
  const v = Number(rate);
  if (!Number.isFinite(v) || v <= e.minimumVisibleRateMmH) return 0;
  if (v >= e.fullyVisibleRateMmH) return 1;
  const r = (v - e.minimumVisibleRateMmH) / (e.fullyVisibleRateMmH - e.minimumVisibleRateMmH);
  return 3 * r * r - 2 * r * r * r;
}

const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));

export function createScalarRainColorLut(style) {
  const s = normalizeScalarRainStyle(style);
  const lut = new Uint8Array(1024);
  const stops = s.colorStops;
  const f = (r) => Math.log(1 + r);
  for (let code = s.encoding.minimumCode; code <= s.encoding.maximumCode && code < 256; code++) {
    const rate = scalarRainRateForCode(code, s);
    let rgb;
    let alpha;
    if (rate <= stops[0].rateMmH) [rgb, alpha] = [hex(stops[0].color), stops[0].opacity];
    else if (rate >= stops[stops.length - 1].rateMmH) [rgb, alpha] = [hex(stops[stops.length - 1].color), stops[stops.length - 1].opacity];
    else {
      let i = 0;
      while (stops[i + 1].rateMmH < rate) i++;
      const a = stops[i];
      const b = stops[i + 1];
      const t = (f(rate) - f(a.rateMmH)) / Math.max(1e-12, f(b.rateMmH) - f(a.rateMmH));
      const ca = hex(a.color);
      const cb = hex(b.color);
      rgb = ca.map((v, k) => v + (cb[k] - v) * t);
      alpha = a.opacity + (b.opacity - a.opacity) * t;
    }
    lut.set([Math.round(rgb[0]), Math.round(rgb[1]), Math.round(rgb[2]), Math.round(alpha * 255)], code * 4);
  }
  return lut;
}

const tileListCache = new Map();

function mercRow(lat, n) {
  const phi = (clamp(lat, -MAX_LAT, MAX_LAT) * Math.PI) / 180;
  return Math.floor(((1 - Math.asinh(Math.tan(phi)) / Math.PI) / 2) * n);
}

export function visibleScalarRainTiles(bounds, zoom, margin = 0) {
  const z = Math.max(0, Math.floor(Number(zoom) || 0));
  const n = 2 ** z;
  const west = finite(bounds?.west, -180);
  let east = finite(bounds?.east, 180);
  const north = finite(bounds?.north, MAX_LAT);
  const south = finite(bounds?.south, -MAX_LAT);
  while (east < west) east += 360;
  let x0;
  let x1;
  if (east - west >= 360) [x0, x1] = [0, n - 1];
  else {
    x0 = Math.floor(((west + 180) / 360) * n) - margin;
    x1 = Math.floor(((east + 180) / 360) * n - 1e-9) + margin;
  }
  const y0 = clamp(mercRow(north, n) - margin, 0, n - 1);
  const y1 = clamp(mercRow(south, n) + margin, 0, n - 1);
  const cacheKey = `${z}|${x0}|${x1}|${y0}|${y1}`;
  const hit = tileListCache.get(cacheKey);
  if (hit) return hit;
  const tiles = [];
  for (let y = y0; y <= y1; y++) {
    for (let wx = x0; wx <= x1; wx++) {
      const x = ((wx % n) + n) % n;
      tiles.push({ z, x, y, worldX: wx, key: `${z}/${x}/${y}` });
    }
  }
  tileListCache.set(cacheKey, tiles);
  while (tileListCache.size > 32) tileListCache.delete(tileListCache.keys().next().value);
  return tiles;
}

const VERTEX = `#version 300 es
uniform mat4 u_matrix;
in vec2 a_pos;
in vec2 a_uv;
out vec2 v_uv;
void main() { v_uv = a_uv; gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0); }`;

const FRAGMENT = `#version 300 es
precision highp float;
uniform sampler2D u_tile;
uniform sampler2D u_lut;
uniform float u_minRate, u_maxRate, u_visMin, u_visFull, u_opacity, u_pitch, u_radius, u_width, u_medium, u_strong;
in vec2 v_uv;
out vec4 fragColor;
void main() {
  float code = texture(u_tile, v_uv).r * 255.0;
  if (code < 0.5) discard;
  float r = clamp((code - 1.0) / 254.0, 0.0, 1.0);
  float rate = u_minRate * exp(r * log(u_maxRate / u_minRate));
  float vis = smoothstep(u_visMin, u_visFull, rate);
  vec4 col = texture(u_lut, vec2((floor(code + 0.5) + 0.5) / 256.0, 0.5));
  vec2 p = gl_FragCoord.xy;
  vec2 d = abs(mod(p + 0.5 * u_pitch, u_pitch) - 0.5 * u_pitch);
  float edge = max(0.55, fwidth(d.x) + fwidth(d.y));
  float dots = 1.0 - smoothstep(u_radius - edge, u_radius + edge, length(d));
  float hl = 1.0 - smoothstep(u_width * 0.5 - edge, u_width * 0.5 + edge, d.y);
  float vl = 1.0 - smoothstep(u_width * 0.5 - edge, u_width * 0.5 + edge, d.x);
  float grid = max(hl, vl);
  float medium = smoothstep(0.85 * u_medium, 1.15 * u_medium, rate);
  float strong = smoothstep(0.88 * u_strong, 1.12 * u_strong, rate);
  float pattern = mix(mix(dots, hl, medium), grid, strong);
  float a = col.a * pattern * vis * u_opacity;
  if (a < 0.002) discard;
  fragColor = vec4(col.rgb * a, a);
}`;

function compile(gl, type, source) {
  const sh = gl.createShader(type);
  gl.shaderSource(sh, source);
  gl.compileShader(sh);
  if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(sh) || 'compilation GLSL impossible');
  return sh;
}

export function createScalarRainLayer({ id, url, maxZoom = 6, style = null, tuning = null, opacity = 1 } = {}) {
  const L = {
    url, maxZoom: Math.max(0, Math.floor(finite(Number(maxZoom), 6))), style: normalizeScalarRainStyle(style),
    tuning: sanitizeWeatherRenderTuning(tuning), opacity: clamp(finite(Number(opacity), 1), 0, 1), visible: true,
    readers: new Map(), textures: new Map(), images: new Map(), pending: new Set(), empty: new Set(), failed: new Map(),
    drawnZoom: null, map: null, gl: null, removed: false, frame: 0, prog: null, loc: {}, buffer: null, lut: null, lutDirty: true,
  };
  const repaint = () => L.map?.triggerRepaint?.();
  const readerFor = (address) => {
    let r = L.readers.get(address);
    if (r) L.readers.delete(address);
    else r = new globalThis.pmtiles.PMTiles(address);
    L.readers.set(address, r);
    while (L.readers.size > MAX_READERS) L.readers.delete(L.readers.keys().next().value);
    return r;
  };
  const tileKey = (address, t) => `${address}#${t.key}`;
  const request = (t) => {
    const address = L.url;
    if (!address) return;
    const key = tileKey(address, t);
    if (L.textures.has(key) || L.images.has(key) || L.pending.has(key) || L.empty.has(key)) return;
    if ((L.failed.get(key) ?? 0) > Date.now()) return;
    L.failed.delete(key);
    L.pending.add(key);
    (async () => {
      try {
        const answer = await readerFor(address).getZxy(t.z, t.x, t.y);
        if (!answer?.data || L.removed) {
          L.empty.add(key);
          return;
        }
        const blob = new Blob([answer.data], { type: 'image/png' });
        const bmp = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
        if (!L.removed) L.images.set(key, bmp);
      } catch (err) {
        // Une tuile en échec n'est pas vide : elle sera redemandée au prochain passage.
        console.warn(`[Météo] Tuile de pluie ${t.key} indisponible`, err);
        L.failed.set(key, Date.now() + RAIN_TILE_RETRY_MS);
        setTimeout(repaint, RAIN_TILE_RETRY_MS);
      } finally {
        L.pending.delete(key);
        repaint();
      }
    })();
  };
  const tilesAt = (z) => {
    const b = L.map.getBounds();
    return visibleScalarRainTiles({ west: b.getWest(), east: b.getEast(), north: b.getNorth(), south: b.getSouth() }, z, 1);
  };
  const settled = (z) => tilesAt(z).every((t) => {
    const k = tileKey(L.url, t);
    return L.textures.has(k) || L.images.has(k) || L.empty.has(k) || L.failed.has(k);
  });
  const layer = {
    id, type: 'custom', renderingMode: '2d',
    onAdd(map, gl) {
      if (!globalThis.pmtiles?.PMTiles) throw new Error('Lecteur PMTiles indisponible');
      if (typeof createImageBitmap !== 'function') throw new Error('Décodage PNG GPU indisponible');
      L.map = map;
      L.gl = gl;
      L.removed = false;
      if (L.url) readerFor(L.url);
      const prog = gl.createProgram();
      gl.attachShader(prog, compile(gl, gl.VERTEX_SHADER, VERTEX));
      gl.attachShader(prog, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT));
      gl.linkProgram(prog);
      if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(prog) || 'édition de liens GLSL impossible');
      L.prog = prog;
      for (const u of ['u_matrix', 'u_tile', 'u_lut', 'u_minRate', 'u_maxRate', 'u_visMin', 'u_visFull', 'u_opacity', 'u_pitch', 'u_radius', 'u_width', 'u_medium', 'u_strong']) L.loc[u] = gl.getUniformLocation(prog, u);
      L.loc.a_pos = gl.getAttribLocation(prog, 'a_pos');
      L.loc.a_uv = gl.getAttribLocation(prog, 'a_uv');
      L.buffer = gl.createBuffer();
      L.lut = gl.createTexture();
      L.lutDirty = true;
    },
    onRemove(_map, gl) {
      L.removed = true;
      for (const tex of L.textures.values()) gl.deleteTexture(tex.texture);
      for (const img of L.images.values()) img.close?.();
      if (L.lut) gl.deleteTexture(L.lut);
      if (L.buffer) gl.deleteBuffer(L.buffer);
      if (L.prog) gl.deleteProgram(L.prog);
      L.textures.clear();
      L.images.clear();
      L.pending.clear();
      L.empty.clear();
      L.failed.clear();
      L.drawnZoom = null;
      L.map = null;
    },
    render(gl, args) {
      if (!L.visible || !L.map || L.removed || !L.url) return;
      const matrix = args?.defaultProjectionData?.mainMatrix ?? args?.modelViewProjectionMatrix ?? args;
      if (!matrix || matrix.length !== 16) return;
      L.frame++;
      const desired = clamp(Math.floor(L.map.getZoom()), 0, L.maxZoom);
      if (L.drawnZoom === null) L.drawnZoom = desired;
      for (const t of tilesAt(desired)) request(t);
      if (desired !== L.drawnZoom && settled(desired)) L.drawnZoom = desired;
      for (const t of tilesAt(L.drawnZoom)) request(t);
      for (const [key, img] of L.images) {
        const tex = gl.createTexture();
        gl.bindTexture(gl.TEXTURE_2D, tex);
        gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, img);
        for (const [p, v] of [[gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE], [gl.TEXTURE_MIN_FILTER, gl.LINEAR], [gl.TEXTURE_MAG_FILTER, gl.LINEAR]]) gl.texParameteri(gl.TEXTURE_2D, p, v);
        img.close?.();
        L.textures.set(key, { texture: tex, used: 0 });
      }
      L.images.clear();
      gl.useProgram(L.prog);
      gl.enable(gl.BLEND);
      // Sortie prémultipliée, comme le tampon de la carte.
      gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
      gl.disable(gl.DEPTH_TEST);
      gl.activeTexture(gl.TEXTURE1);
      gl.bindTexture(gl.TEXTURE_2D, L.lut);
      if (L.lutDirty) {
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 256, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, createScalarRainColorLut(L.style));
        for (const [p, v] of [[gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE], [gl.TEXTURE_MIN_FILTER, gl.LINEAR], [gl.TEXTURE_MAG_FILTER, gl.LINEAR]]) gl.texParameteri(gl.TEXTURE_2D, p, v);
        L.lutDirty = false;
      }
      const e = L.style.encoding;
      const dpr = globalThis.devicePixelRatio || 1;
      const base = clamp(finite(Number(L.style.patterns?.['rain-dots']?.size), 5), 2, 16);
      const rain = L.tuning.rain;
      gl.uniformMatrix4fv(L.loc.u_matrix, false, matrix);
      gl.uniform1i(L.loc.u_tile, 0);
      gl.uniform1i(L.loc.u_lut, 1);
      gl.uniform1f(L.loc.u_minRate, e.minimumRateMmH);
      gl.uniform1f(L.loc.u_maxRate, e.maximumRateMmH);
      gl.uniform1f(L.loc.u_visMin, e.minimumVisibleRateMmH);
      gl.uniform1f(L.loc.u_visFull, e.fullyVisibleRateMmH);
      gl.uniform1f(L.loc.u_opacity, L.opacity);
      gl.uniform1f(L.loc.u_pitch, (base / Math.sqrt(rain.densityMultiplier)) * dpr);
      gl.uniform1f(L.loc.u_radius, rain.dotRadius * dpr);
      gl.uniform1f(L.loc.u_width, rain.lineWidth * dpr);
      gl.uniform1f(L.loc.u_medium, rain.mediumThresholdMmH);
      gl.uniform1f(L.loc.u_strong, rain.strongThresholdMmH);
      gl.bindBuffer(gl.ARRAY_BUFFER, L.buffer);
      gl.enableVertexAttribArray(L.loc.a_pos);
      gl.enableVertexAttribArray(L.loc.a_uv);
      gl.vertexAttribPointer(L.loc.a_pos, 2, gl.FLOAT, false, 16, 0);
      gl.vertexAttribPointer(L.loc.a_uv, 2, gl.FLOAT, false, 16, 8);
      const n = 2 ** L.drawnZoom;
      const quad = new Float32Array(16);
      for (const t of tilesAt(L.drawnZoom)) {
        const tex = L.textures.get(tileKey(L.url, t));
        if (!tex) continue;
        tex.used = L.frame;
        const w = t.worldX / n;
        const ea = (t.worldX + 1) / n;
        const no = t.y / n;
        const so = (t.y + 1) / n;
        quad.set([w, no, 0, 0, ea, no, 1, 0, w, so, 0, 1, ea, so, 1, 1]);
        gl.bufferData(gl.ARRAY_BUFFER, quad, gl.DYNAMIC_DRAW);
        gl.activeTexture(gl.TEXTURE0);
        gl.bindTexture(gl.TEXTURE_2D, tex.texture);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      }
      if (L.textures.size > MAX_TEXTURES) {
        const old = [...L.textures].filter(([, v]) => v.used !== L.frame).sort((a, b) => a[1].used - b[1].used);
        while (L.textures.size > MAX_TEXTURES && old.length) {
          const [key, v] = old.shift();
          gl.deleteTexture(v.texture);
          L.textures.delete(key);
        }
      }
    },
    setArchive({ url: nextUrl, maxZoom: nextZoom = 6, style: nextStyle = null } = {}) {
      const ns = normalizeScalarRainStyle(nextStyle);
      const z = Math.max(0, Math.floor(finite(Number(nextZoom), 6)));
      const styleChanged = JSON.stringify(ns) !== JSON.stringify(L.style);
      if (nextUrl === L.url && !styleChanged && z === L.maxZoom) return;
      L.url = nextUrl;
      L.maxZoom = z;
      L.style = ns;
      if (L.map && nextUrl && globalThis.pmtiles?.PMTiles) readerFor(nextUrl);
      if (styleChanged) L.lutDirty = true;
      repaint();
    },
    setVisible(v) { L.visible = Boolean(v); repaint(); },
    setOpacity(v) { L.opacity = clamp(finite(Number(v), 1), 0, 1); repaint(); },
    setTuning(t) { L.tuning = sanitizeWeatherRenderTuning(t); repaint(); },
    get url() { return L.url; },
    _state: L,
    _request: request,
  };
  return layer;
}
