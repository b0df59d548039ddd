// Client des services d'information aéronautique (SIA) : seul chemin du front vers les routes
// « /sia » du serveur local. Construit les requêtes, lit les réponses et leurs erreurs, garde la
// dernière copie de chaque SUP AIP dans le cache de la base, et transforme les PIB de SOFIA en
// enregistrements simples (aérodromes, sections, catégories, NOTAM normalisés, SUP AIP cités).
import { SIA_PROXY } from '../config.js';
import { t } from '../i18n.js';
import { hasNativeDb, dbGetCache, dbPutCache } from '../storage/DbClient.js';

export const SUP_AIP_CACHE_NAMESPACE = 'sup_aip';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (v === null || v === undefined ? '' : String(v));
const year2 = (y) => text(y).padStart(2, '0').slice(-2);

export function isFrenchIcao(code) {
  return /^LF[A-Z]{2}$/.test(text(code).trim().toUpperCase());
}

// Point tournant SOFIA : DDMM[NS]DDDMM[EW].
export function sofiaWaypoint(pos) {
  const lat = Number(pos?.lat);
  const lng = Number(pos?.lng);
  if (!Number.isFinite(lat) || !Number.isFinite(lng) || pos?.lat === null || pos?.lng === null) return '';
  const part = (value, width, pos, neg) => {
    const abs = Math.abs(value);
    let deg = Math.floor(abs);
    let min = Math.round((abs - deg) * 60);
    if (min === 60) {
      deg += 1;
      min = 0;
    }
    return `${String(deg).padStart(width, '0')}${String(min).padStart(2, '0')}${value >= 0 ? pos : neg}`;
  };
  return part(lat, 2, 'N', 'S') + part(lng, 3, 'E', 'W');
}

// GET, lecture du texte entier, JSON ou null ; message d'erreur prêt à afficher.
async function _fetchJson(url) {
  const res = await fetch(url);
  const body = await res.text();
  let parsed = null;
  try {
    parsed = JSON.parse(body);
  } catch {
    parsed = null;
  }
  if (!res.ok) {
    const message = isObject(parsed) && typeof parsed.error === 'string' && parsed.error ? parsed.error : `SIA HTTP ${res.status}`;
    throw Object.assign(new Error(message), { failure: { status: res.status, body: body.slice(0, 2000) } });
  }
  if (!parsed) throw new Error(t('notam.error.unreadable'));
  return parsed;
}

const cleanCodes = (list) => list.map((x) => (x === null || x === undefined ? '' : String(x).trim().toUpperCase())).filter((x) => x !== '');

export async function fetchAeroNotams(codes, { duration = '1200' } = {}) {
  const list = cleanCodes(Array.isArray(codes) ? codes : [codes]);
  if (list.length === 0) throw new Error(t('notam.error.noIcao'));
  const query = new URLSearchParams({ icaos: list.join(','), duration: String(duration) });
  return _fetchJson(`${SIA_PROXY}/notam-aero?${query}`);
}

export async function fetchRouteNotams(items, { duration = '1200', flUpper = '115', width = '20', radiusAd = '10', alternates = [] } = {}) {
  const route = cleanCodes(Array.isArray(items) ? items : []);
  if (route.length < 2) throw new Error(t('notam.error.routeIncomplete'));
  const query = new URLSearchParams();
  query.set('route', route.join(','));
  query.set('duration', String(duration));
  query.set('fl_upper', String(flUpper));
  query.set('width', String(width));
  query.set('radius_ad', String(radiusAd));
  const alts = cleanCodes(Array.isArray(alternates) ? alternates : []);
  if (alts.length) query.set('alternates', alts.join(','));
  return _fetchJson(`${SIA_PROXY}/notam-route?${query}`);
}

export function vacPdfProxyUrl(code) {
  return `${SIA_PROXY}/vac/${encodeURIComponent(text(code).trim().toUpperCase())}`;
}

export function fetchVacInfo() {
  return _fetchJson(`${SIA_PROXY}/vac-link`);
}

export function supAipPdfProxyUrl(ref) {
  return `${SIA_PROXY}/supaip-pdf/${Number(ref?.year)}/${Number(ref?.seq)}`;
}

// Document SUP AIP ; repli sur la copie du cache quand la route échoue.
export async function fetchSupAipDocument(ref) {
  const year = Number(ref?.year);
  const seq = Number(ref?.seq);
  const key = `${year}-${seq}`;
  try {
    const doc = await _fetchJson(`${SIA_PROXY}/supaip/${year}/${seq}`);
    if (hasNativeDb()) {
      dbPutCache(SUP_AIP_CACHE_NAMESPACE, key, { savedAt: Date.now(), doc }).catch(() => {});
    }
    return { ...doc, fromCache: false };
  } catch (err) {
    if (hasNativeDb()) {
      let cached = null;
      try {
        cached = await dbGetCache(SUP_AIP_CACHE_NAMESPACE, key);
      } catch {
        cached = null;
      }
      const doc = isObject(cached) ? cached.doc : null;
      if (isObject(doc) && typeof doc.text === 'string' && doc.text !== '') {
        return { ...doc, fromCache: true, savedAt: cached.savedAt };
      }
    }
    throw err;
  }
}

// ---------------------------------------------------------------------------
// Normalisation

function frenchItemE(raw) {
  const ml = raw?.multiLanguage;
  if (isObject(ml) && typeof ml.itemE === 'string' && ml.itemE.trim() !== '') return ml.itemE;
  return null;
}

function notamTexts(raw) {
  const out = [];
  const fr = frenchItemE(raw);
  if (fr !== null) out.push(fr);
  if (typeof raw?.itemE === 'string' && raw.itemE !== '') out.push(raw.itemE);
  return out;
}

// Cercle d'un NOTAM : DDMM[NS]DDDMM[EW] et un rayon en NM.
export function _notamArea(raw) {
  const m = /^(\d{2})(\d{2})([NS])(\d{3})(\d{2})([EW])$/.exec(text(raw?.coordinates).trim());
  const radius = typeof raw?.radius === 'string' && raw.radius.trim() !== '' ? Number(raw.radius) : raw?.radius;
  if (!m || typeof radius !== 'number' || !Number.isFinite(radius) || radius <= 0) return null;
  const lat = (Number(m[1]) + Number(m[2]) / 60) * (m[3] === 'S' ? -1 : 1);
  const lng = (Number(m[4]) + Number(m[5]) / 60) * (m[6] === 'W' ? -1 : 1);
  return { lat, lng, radiusNm: radius };
}

const SUP_RE = /\b(?:SUP\s+AIP|AIP\s+SUP)\s*(?:N[°O]\.?\s*)?(\d{1,3})\s*\/\s*(\d{2,4})\b/i;
const ZONE_ACTIVE_RE = /\b(?:ZONE|AREA|PHASE)\s+(.+?)\s+(?:ACTIVE|ACT)\b/i;

export function supAipReference(raw) {
  const texts = notamTexts(raw);
  let m = null;
  for (const s of texts) {
    m = SUP_RE.exec(s);
    if (m) break;
  }
  if (!m) return null;
  const seq = Number(m[1]);
  let year = Number(m[2]);
  if (year < 100) year += 2000;
  if (seq === 0 || year < 2000 || year > 2099) return null;
  const number = `${String(seq).padStart(3, '0')}/${String(year % 100).padStart(2, '0')}`;
  const ref = { seq, year, number, role: 'reference', zone: '' };
  if (text(raw?.qLine?.code45).toUpperCase() === 'TT' || texts.some((s) => /TRIGGER/i.test(s))) {
    ref.role = 'trigger';
    return ref;
  }
  for (const s of texts) {
    const z = ZONE_ACTIVE_RE.exec(s);
    if (z) {
      ref.role = 'activation';
      ref.zone = z[1].trim();
      return ref;
    }
  }
  return ref;
}

export function _normalizeNotam(raw) {
  if (!isObject(raw)) return null;
  const fr = frenchItemE(raw);
  const body = fr !== null ? fr : typeof raw.itemE === 'string' ? raw.itemE : '';
  if (body.trim() === '') return null;
  const hasSeries = text(raw.series) !== '' && text(raw.number) !== '';
  const builtId = hasSeries ? `${raw.series}${raw.number}/${year2(raw.year)}` : '';
  const id = builtId || text(raw.id);
  const referred = text(raw.referredSeries) !== '' && text(raw.referredNumber) !== ''
    ? `${raw.referredSeries}${raw.referredNumber}/${year2(raw.referredYear)}`
    : '';
  const q = isObject(raw.qLine) ? raw.qLine : {};
  return {
    id,
    nof: text(raw.nof),
    type: text(raw.type) || 'N',
    referred,
    start: text(raw.startValidityFormat) || text(raw.startValidity),
    end: text(raw.endValidityFormat) || text(raw.endValidity),
    estimated: /EST/i.test(text(raw.itemC)) || raw.estimation === true,
    permanent: /PERM/i.test(text(raw.endValidity) || text(raw.endValidityFormat)),
    lower: q.lower,
    upper: q.upper,
    schedule: text(raw.itemD),
    text: body,
    textIsFrench: fr !== null,
    uid: text(raw.id) || builtId,
    itemA: text(raw.itemA),
    qCode: text(q.code23) + text(q.code45),
    area: _notamArea(raw),
    supAip: supAipReference(raw),
  };
}

function categoryLabel(key) {
  const k = `notam.cat.${key}`;
  const label = t(k);
  return label === k ? key : label;
}

function normalizeList(list, extra) {
  const out = [];
  for (const raw of list) {
    const n = _normalizeNotam(raw);
    if (n) out.push(extra ? { ...n, ...extra } : n);
  }
  return out;
}

export function _categoriesOf(entry) {
  const out = [];
  if (!isObject(entry)) return out;
  for (const [key, value] of Object.entries(entry)) {
    if (key === 'code' || key === 'name' || !Array.isArray(value) || value.length === 0) continue;
    const notams = normalizeList(value);
    if (notams.length) out.push({ key, label: categoryLabel(key), notams });
  }
  return out;
}

export function aerodromesFromAeroPib(pib) {
  const ad = pib?.listnotams?.AD;
  if (!Array.isArray(ad)) return [];
  return ad.map((e) => ({ code: text(e?.code), name: text(e?.name), categories: _categoriesOf(e) }));
}

export function _firGroups(fir) {
  const out = [];
  if (!isObject(fir)) return out;
  for (const [key, buckets] of Object.entries(fir)) {
    if (!Array.isArray(buckets) || buckets.length === 0) continue;
    const notams = [];
    for (const bucket of buckets) {
      const groups = Array.isArray(bucket?.sortedNotamsByImpactedAerodromes) ? bucket.sortedNotamsByImpactedAerodromes : [];
      for (const g of groups) {
        if (!isObject(g)) continue;
        const impacted = text(g.name) || text(g.code);
        const lists = [g.notam];
        if (Array.isArray(g.sortedNotamsByPurpose)) for (const p of g.sortedNotamsByPurpose) lists.push(p?.notam);
        for (const list of lists) if (Array.isArray(list)) notams.push(...normalizeList(list, { impacted }));
      }
    }
    if (notams.length) out.push({ key, label: categoryLabel(key), notams });
  }
  return out;
}

function adSection(entry, titleKey) {
  const subtitle = [text(entry.code), text(entry.name)].filter((s) => s !== '').join(' — ');
  return { kind: 'AD', title: t(titleKey), subtitle, categories: _categoriesOf(entry) };
}

export function sectionsFromRoutePib(pib) {
  const list = isObject(pib?.listnotams) ? pib.listnotams : {};
  const sections = [];
  const push = (entry, key) => {
    if (isObject(entry)) sections.push(adSection(entry, key));
  };
  push(list.ADDep, 'notam.section.departure');
  if (Array.isArray(list.ADDeg)) for (const e of list.ADDeg) push(e, 'notam.section.alternate');
  if (Array.isArray(list.ADSur)) for (const e of list.ADSur) push(e, 'notam.section.overflown');
  push(list.ADDes, 'notam.section.destination');
  if (isObject(list.FIR)) {
    const categories = _firGroups(list.FIR);
    if (categories.length) sections.push({ kind: 'FIR', title: t('notam.section.fir'), subtitle: '', categories });
  }
  if (Array.isArray(list.Other)) {
    const notams = normalizeList(list.Other);
    if (notams.length) {
      sections.push({
        kind: 'OTHER',
        title: t('notam.section.other'),
        subtitle: '',
        categories: [{ key: 'other', label: t('notam.section.otherCat'), notams }],
      });
    }
  }
  return sections;
}

export function notamsOfSections(sections) {
  const out = [];
  for (const s of Array.isArray(sections) ? sections : []) {
    for (const c of Array.isArray(s?.categories) ? s.categories : []) {
      if (Array.isArray(c?.notams)) out.push(...c.notams);
    }
  }
  return out;
}

const ROLE_LIST = { trigger: 'triggers', activation: 'activations', reference: 'references' };

export function collectSupAipRefs(notams) {
  const groups = new Map();
  for (const n of Array.isArray(notams) ? notams : []) {
    const ref = n?.supAip;
    if (!ref) continue;
    const key = `${ref.year}-${ref.seq}`;
    let g = groups.get(key);
    if (!g) {
      g = { key, seq: ref.seq, year: ref.year, number: ref.number, triggers: [], activations: [], references: [] };
      groups.set(key, g);
    }
    const list = g[ROLE_LIST[ref.role] ?? 'references'];
    if (list.some((x) => x === n || (n.uid !== '' && x.uid === n.uid))) continue;
    list.push(n);
  }
  return [...groups.values()].sort((a, b) => b.year - a.year || b.seq - a.seq);
}
