// Index et classement de la recherche globale, sans accès à la page : entrées des couches, des
// communes et des adresses, repliement (casse et accents ignorés) et rang d'une requête.

export const LOCAL_MIN_CHARS = 2;
const LOCAL_LIMIT = 12;
export const ADDRESS_MIN_CHARS = 3;
export const ADDRESS_LIMIT = 6;
export const AIRFIELD_LIMIT = 8;

const ZOOM_BY_KEY = Object.freeze({ apt: 12, rpp: 12, nav: 11, asp: 9, commune: 12 });
const ADDRESS_ZOOM_BY_TYPE = Object.freeze({ municipality: 12, locality: 13, street: 15, housenumber: 16 });
const ADDRESS_DEFAULT_ZOOM = 14;

// Repliement de la recherche : minuscules selon la langue d'abord (İ turc, ß…), puis
// décomposition et marques U+0300 à U+036F retirées.
export function foldLocaleCaseAndAccents(text, locale = 'fr-FR') {
  return String(text ?? '')
    .toLocaleLowerCase(locale)
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '');
}

// Nombre fini (un null n'est pas un zéro), sinon NaN.
const num = (v) => (typeof v === 'number' || (typeof v === 'string' && v.trim() !== '') ? Number(v) : Number.NaN);

const trimmed = (v) => (v === null || v === undefined ? '' : String(v).trim());

// Centre d'une entité : un point, sinon le centre de sa boîte « _bbox ».
function featureCenter(feature) {
  const g = feature && feature.geometry;
  if (g && g.type === 'Point' && Array.isArray(g.coordinates)) {
    const [lng, lat] = g.coordinates.map(num);
    if (Number.isFinite(lat) && Number.isFinite(lng)) return { lat, lng };
  }
  const b = feature && feature._bbox;
  if (b) {
    const lat = (num(b.minLat) + num(b.maxLat)) / 2;
    const lng = (num(b.minLng) + num(b.maxLng)) / 2;
    if (Number.isFinite(lat) && Number.isFinite(lng)) return { lat, lng };
  }
  return null;
}

function airfieldCode(props) {
  return trimmed(props.icao) || trimmed(props.identifier) || trimmed(props.iataCode);
}

function makeEntry(key, feature, center, primary, sub, codes, locale, boost = 0) {
  return {
    key,
    feature,
    lat: center.lat,
    lng: center.lng,
    zoom: ZOOM_BY_KEY[key] ?? 12,
    boost,
    primary,
    sub,
    name: foldLocaleCaseAndAccents(primary, locale),
    codes: codes.filter(Boolean).map((c) => foldLocaleCaseAndAccents(c, locale)),
  };
}

// Une entrée au plus par entité. labels : textes traduits des types.
export function layerEntry(key, feature, labels, locale) {
  const center = featureCenter(feature);
  if (!center) return null;
  const p = (feature && feature.properties) || {};
  if (key === 'apt') {
    const code = airfieldCode(p);
    const primary = trimmed(p.name) || code || labels.apt;
    const codes = [code];
    for (const extra of [trimmed(p.identifier), trimmed(p.iataCode)]) if (extra && extra !== code) codes.push(extra);
    return makeEntry(key, feature, center, primary, code ? `${labels.apt} · ${code}` : labels.apt, codes, locale);
  }
  if (key === 'nav') {
    const id = trimmed(p.identifier);
    const name = trimmed(p.name);
    const primary = id ? (name ? `${id} ${name}` : id) : labels.nav;
    return makeEntry(key, feature, center, primary, labels.nav, [id], locale);
  }
  if (key === 'rpp') {
    return makeEntry(key, feature, center, trimmed(p.name) || labels.rpp, labels.rpp, [], locale);
  }
  if (key === 'asp') {
    const kind = trimmed(p.type) || trimmed(p.class);
    return makeEntry(key, feature, center, trimmed(p.name) || labels.asp, kind ? `${labels.asp} · ${kind}` : labels.asp, [], locale);
  }
  return null;
}

// Lignes du gazetteer : [nom, lat, lng, code postal, population].
export function communeEntries(gazetteer, labels, locale) {
  const rows = gazetteer && Array.isArray(gazetteer.communes) ? gazetteer.communes : [];
  const out = [];
  for (const row of rows) {
    if (!Array.isArray(row)) continue;
    const [name, lat, lng, postcode, population] = row;
    if (!Number.isFinite(lat) || !Number.isFinite(lng)) continue;
    const primary = trimmed(name);
    if (!primary) continue;
    const code = trimmed(postcode);
    out.push(makeEntry('commune', null, { lat, lng }, primary, code ? `${labels.commune} · ${code}` : labels.commune, [], locale, Number(population) || 0));
  }
  return out;
}

// Réponse GeoJSON du service d'adresses.
export function addressEntries(answer, labels) {
  const features = answer && Array.isArray(answer.features) ? answer.features : [];
  const out = [];
  for (const f of features) {
    const c = f && f.geometry && Array.isArray(f.geometry.coordinates) ? f.geometry.coordinates : [];
    const lng = num(c[0]);
    const lat = num(c[1]);
    if (!Number.isFinite(lat) || !Number.isFinite(lng)) continue;
    const p = f.properties || {};
    out.push({
      key: 'ban',
      feature: null,
      lat,
      lng,
      zoom: ADDRESS_ZOOM_BY_TYPE[p.type] ?? ADDRESS_DEFAULT_ZOOM,
      boost: 0,
      primary: trimmed(p.label) || trimmed(p.name) || '?',
      sub: trimmed(p.context) || labels.address,
      name: '',
      codes: [],
    });
  }
  return out;
}

// Rang d'une entrée pour la requête repliée q : 0 code égal, 1 code préfixe, 2 nom préfixe,
// 3 code contenant, 4 nom contenant ; null quand elle ne répond pas.
function rankEntry(entry, q) {
  for (const code of entry.codes) {
    if (code.startsWith(q)) return code === q ? 0 : 1;
  }
  if (entry.name.startsWith(q)) return 2;
  if (entry.codes.some((c) => c.includes(q))) return 3;
  if (entry.name.includes(q)) return 4;
  return null;
}

export function rankEntries(entries, query, { limit = LOCAL_LIMIT, useBoost = true, locale = 'fr-FR', filter } = {}) {
  const q = foldLocaleCaseAndAccents(query, locale).trim();
  if (q.length < LOCAL_MIN_CHARS) return [];
  const scored = [];
  for (const entry of entries) {
    if (filter && !filter(entry)) continue;
    const rank = rankEntry(entry, q);
    if (rank !== null) scored.push({ entry, rank });
  }
  const collator = new Intl.Collator(locale);
  scored.sort(
    (a, b) =>
      a.rank - b.rank ||
      (useBoost ? b.entry.boost - a.entry.boost : 0) ||
      a.entry.primary.length - b.entry.primary.length ||
      collator.compare(a.entry.primary, b.entry.primary),
  );
  return scored.slice(0, limit).map((s) => s.entry);
}

// Forme d'un terrain rendue au sélecteur de terrains et à la recherche du plus proche.
export function airfieldResult(entry) {
  const p = (entry.feature && entry.feature.properties) || {};
  const code = airfieldCode(p);
  const name = trimmed(p.name) || code;
  const raw = entry.feature ? entry.feature._id ?? p._id : undefined;
  const featureId = raw !== undefined && raw !== null ? String(raw) : '';
  const id = featureId || code || `${entry.lat.toFixed(6)},${entry.lng.toFixed(6)}`;
  return { lat: entry.lat, lng: entry.lng, code, name, id };
}
