// Activité des zones en français du SIA : lignes d'activité d'un SUP AIP lues en horaires OACI
// puis en périodes, activation déclarée par la couche, dates de validité (NOTAM, SUP AIP) et
// période écrite en UTC. Module pur ; les horaires OACI sont lus par zoneActivity.
import { activityPeriods, dateNear, mergePeriods, DAY_MS, MONTHS, WEEKDAYS } from './zoneActivity.js';

const MIN_MS = 60000;
const finite = Number.isFinite;
const two = (n) => String(n).padStart(2, '0');
const unknown = (reason) => ({ unknown: reason });

// ---------------------------------------------------------------------------
// Lignes d'activité des SUP AIP (français du SIA)

const FR_MONTHS = [
  ['janvier', 'janv'], ['fevrier', 'fevr', 'fev'], ['mars'], ['avril', 'avr'], ['mai'], ['juin'],
  ['juillet', 'juil'], ['aout'], ['septembre', 'sept'], ['octobre', 'oct'], ['novembre', 'nov'], ['decembre', 'dec'],
];
const FR_DAYS = [['dimanche'], ['lundi'], ['mardi'], ['mercredi'], ['jeudi'], ['vendredi'], ['samedi']];
const MONTH_WORD = FR_MONTHS.flat().sort((a, b) => b.length - a.length).join('|');
const monthIndex = (w) => FR_MONTHS.findIndex((names) => names.includes(w.replace(/\.$/, '')));

const ACTIVITY_HEAD = /(?:^|\n)[ \t]*(?:\d+(?:\.\d+)*\.?\s+)?(?:(?:dates?\s+et\s+)?(?:horaires?|periodes?|heures?)\s+d\s*['’]?\s*(?:activite|activation)s?|(?:horaires?|activite|activation|activity|schedule)s?)\s*(?:\([^)\n]*\))?\s*(?::|\n)/gi;
const BY_NOTAM = /\b(?:par|sur)\s+notam\b|\bactivee?s?\s+par\s+notam|\bnotam\s+d\s*['’]?\s*activation/i;
const ON_REQUEST = /\bsur\s+(?:demande|preavis|requete)\b/i;

// Texte sans accents, en minuscules, apostrophes droites.
export function plainFrench(text) {
  return String(text ?? '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').replace(/[’`]/g, "'").toLowerCase();
}

// Extraits des lignes d'activité d'un SUP AIP (texte sans accents) ; [] quand aucune n'y est.
export function supAipActivityLines(text) {
  const plain = plainFrench(text).replace(/\r/g, '');
  const out = [];
  ACTIVITY_HEAD.lastIndex = 0;
  let m;
  while ((m = ACTIVITY_HEAD.exec(plain))) {
    const rest = plain.slice(m.index + m[0].length);
    const stop = rest.search(/\n\s*\n|\n[ \t]*\d+(?:\.\d+)*\.?\s+[a-z]|\n[ \t]*(?:limites|les limites|remarques?|observations?|contact|organisme|renseignements?|conditions?|note)\b/);
    const body = (stop >= 0 ? rest.slice(0, stop) : rest.slice(0, 400)).replace(/\s+/g, ' ').trim();
    if (body !== '') out.push(body);
  }
  return out;
}

// Ligne française → horaire OACI ; { text, local } ou { error }.
export function frenchScheduleToIcao(line, { defaultLocal = false } = {}) {
  let s = ` ${plainFrench(line)} `;
  const says = (re) => re.test(s);
  const utc = says(/\butc\b|\b(?:heures?\s+)?tu\b|\d{4}\s*z\b/);
  const localWords = /\b(?:heures?\s+)?(?:locales?|legales?)\b|\bhl\b|\blt\b/;
  let local = !utc && (says(localWords) || defaultLocal);
  if (utc) s = s.replace(/\([^)]*(?:locale?s?|legale?s?|hl)[^)]*\)/g, ' ');
  // Dates numériques : 02/05/2026, 2.5.26 → MAY 02.
  s = s.replace(/\b(\d{1,2})[/.](\d{1,2})(?:[/.](\d{2,4}))?\b/g, (m, d, mo) => {
    const month = Number(mo) - 1;
    return month >= 0 && month < 12 ? ` ${MONTHS[month]} ${two(Number(d))} ` : m;
  });
  s = s.replace(/\b(\d{1,2})er\b/g, '$1');
  // Listes et plages de jours suivies d'un mois : « 20, 21 et 22 mai », « 20 au 24 avril ».
  const listRe = new RegExp(String.raw`((?:\b\d{1,2}\s*(?:,|\bet\b|\bau\b|-|\ba\b)\s*)*\b\d{1,2})\s+(${MONTH_WORD})\.?(?:\s+(\d{4}))?\b`, 'g');
  s = s.replace(listRe, (m, list, mw) => {
    const idx = monthIndex(mw);
    if (idx < 0) return m;
    const items = list.replace(/\s*(?:\bau\b|\ba\b|-)\s*/g, '-').replace(/\s*(?:,|\bet\b)\s*/g, ' ').trim();
    return ` ${MONTHS[idx]} ${items.replace(/\b(\d)\b/g, '0$1')} `;
  });
  s = s.replace(/\b(20\d{2})\b/g, ' ');
  // Heures : 08h00, 8h, 08:00, 0800.
  s = s.replace(/\b(\d{1,2})\s*(?:h|:)\s*(\d{2})\b/g, (m, h, mi) => ` ${two(Number(h))}${mi} `);
  s = s.replace(/\b(\d{1,2})\s*h\b/g, (m, h) => ` ${two(Number(h))}00 `);
  s = s.replace(/\b(\d{4})\s*(?:z|utc)\b/g, '$1');
  // Jours de la semaine, « tous les jours », fêtes, exceptions.
  s = s.replace(/\btous\s+les\s+jours\b|\bquotidien(?:nement)?\b|\bchaque\s+jour\b/g, ' DAILY ');
  s = s.replace(/\bweek-?ends?\b|\bw-?e\b/g, ' SAT SUN ');
  s = s.replace(/\bjours?\s+feries?\b|\bj\.?\s?f\.?\b|\bferies?\b/g, ' HOL ');
  s = s.replace(/\b(?:sauf|excepte|hors|a\s+l'exception\s+des?|a\s+l'exclusion\s+des?)\b/g, ' EXC ');
  FR_DAYS.forEach((names, i) => {
    s = s.replace(new RegExp(String.raw`\b(?:${names.join('|')})s?\b`, 'g'), ` ${WEEKDAYS[i]} `);
  });
  s = s.replace(/\bh\s?24\b/g, ' H24 ');
  s = s.replace(/\b(?:lever|lcs)\s+du\s+soleil\b/g, ' SR ').replace(/\bcoucher\s+du\s+soleil\b/g, ' SS ');
  // Liaisons.
  s = s.replace(/\b(?:au|a|jusqu'a|jusqu'au)\b|[\u2013\u2014]/g, ' - ');
  s = s.replace(/\bet\b|\bpuis\b|\bainsi\s+que\b/g, ' , ');
  const noise = /\b(?:de|du|d'|des|le|la|les|l'|entre|inclus|compris|y|heures?|locales?|legales?|hl|lt|utc|tu|en|periode|periodes|activite|activites|activation|horaires?|dates?|zone|zones|est|sont|active|actives|activee|activees|pendant|lors|chaque|semaine|jours?|par)\b|[()'"«»]/g;
  s = s.replace(noise, ' ').replace(/\s+/g, ' ').trim();
  return { text: s.toUpperCase(), local };
}

// Périodes d'un SUP AIP d'après son texte, bornées par sa validité. { periods } | { unknown }.
// Un SUP sans ligne d'activité lisible est inconnu ; « par NOTAM » renvoie { byNotam: true }.
export function supAipActivityPeriods(text, validFromMs, validToMs, options = {}) {
  const lines = supAipActivityLines(text);
  if (lines.length === 0) return unknown('horaires d\'activité non trouvés dans le SUP AIP');
  const joined = lines.join(' , ');
  if (BY_NOTAM.test(joined)) return { ...unknown('activation annoncée par NOTAM'), byNotam: true };
  if (ON_REQUEST.test(joined)) return unknown('activation sur demande');
  const whole = plainFrench(text);
  const defaultLocal = !/\butc\b/.test(whole) && /\bheures?\s+(?:locales?|legales?)\b/.test(whole);
  const all = [];
  for (const line of lines) {
    const icao = frenchScheduleToIcao(line, { defaultLocal });
    if (icao.text === '') continue;
    const r = activityPeriods(icao.text, validFromMs, validToMs, { ...options, local: icao.local });
    if (r.unknown) return unknown(`SUP AIP : ${r.unknown}`);
    all.push(...r.periods);
  }
  if (all.length === 0 && lines.every((l) => frenchScheduleToIcao(l, { defaultLocal }).text === '')) {
    return unknown('horaires d\'activité non trouvés dans le SUP AIP');
  }
  return { periods: mergePeriods(all) };
}

// Activation déclarée par la couche : { byNotam } (activée par NOTAM) ou { onRequest } ; null sinon.
export function propertyActivation(props) {
  const p = props ?? {};
  if (p.byNotam === true) return { byNotam: true };
  if (p.onRequest === true || p.onDemand === true) return { onRequest: true };
  return null;
}

// ---------------------------------------------------------------------------
// Dates de validité des NOTAM

// Instant d'une date de NOTAM : ISO, AAMMJJhhmm, « JJ/MM[/AAAA] hh:mm » (année de refMs).
export function notamTimeMs(value, refMs = Date.now()) {
  const s = String(value ?? '').trim();
  if (s === '' || /PERM/i.test(s)) return null;
  let m = /^(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(?:\s*EST)?$/i.exec(s);
  if (m) return Date.UTC(2000 + Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]));
  m = /^(\d{1,2})\/(\d{1,2})(?:\/(\d{2,4}))?\s+(\d{1,2})[:h]?(\d{2})/.exec(s);
  if (m) {
    const month = Number(m[2]) - 1;
    const day = Number(m[1]);
    const time = [Number(m[4]), Number(m[5])];
    if (m[3]) return Date.UTC(m[3].length === 2 ? 2000 + Number(m[3]) : Number(m[3]), month, day, ...time);
    return dateNear(Math.floor(refMs / DAY_MS) * DAY_MS, month, day) + (time[0] * 60 + time[1]) * MIN_MS;
  }
  if (/^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}/.test(s)) {
    const iso = s.replace(' ', 'T');
    const v = Date.parse(/(Z|[+-]\d{2}:?\d{2})$/.test(iso) ? iso : `${iso}Z`);
    return finite(v) ? v : null;
  }
  return null;
}

// Date de validité d'un SUP AIP telle que la page du SIA l'écrit (« 20/04/2026 », « 20/04 »,
// « 20 AVR 2026 », ISO) ; minuit UTC du jour, ou le lendemain pour une fin (endOfDay).
export function supAipDateMs(value, { refMs = Date.now(), endOfDay = false } = {}) {
  const s = plainFrench(value).trim();
  if (s === '') return null;
  const withTime = /\d{1,2}[:h]\d{2}/.test(s);
  if (/^\d{4}-\d{2}-\d{2}/.test(s)) {
    const v = Date.parse(/t\d/.test(s) ? s.toUpperCase().replace(/(T\d{2}:\d{2}(?::\d{2})?)$/, '$1Z') : `${s.slice(0, 10)}T00:00:00Z`);
    if (!finite(v)) return null;
    return endOfDay && !/t\d/.test(s) ? v + DAY_MS : v;
  }
  let day = null;
  let month = null;
  let year = null;
  let m = /^(\d{1,2})[/.-](\d{1,2})(?:[/.-](\d{2,4}))?/.exec(s);
  if (m) [day, month, year] = [Number(m[1]), Number(m[2]) - 1, m[3] ? Number(m[3]) : null];
  else {
    m = new RegExp(String.raw`^(\d{1,2})(?:er)?\s+([a-z]+)\.?(?:\s+(\d{2,4}))?`).exec(s);
    const idx = m ? FR_MONTHS.findIndex((names) => names.some((n) => m[2].startsWith(n.slice(0, 3)))) : -1;
    const en = m ? MONTHS.indexOf(m[2].slice(0, 3).toUpperCase()) : -1;
    if (!m || (idx < 0 && en < 0)) return null;
    [day, month, year] = [Number(m[1]), idx >= 0 ? idx : en, m[3] ? Number(m[3]) : null];
  }
  if (!(month >= 0 && month < 12 && day >= 1 && day <= 31)) return null;
  if (year !== null && year < 100) year += 2000;
  let v = year !== null ? Date.UTC(year, month, day) : dateNear(Math.floor(refMs / DAY_MS) * DAY_MS, month, day);
  if (withTime) {
    const t = /(\d{1,2})[:h](\d{2})/.exec(s);
    v += (Number(t[1]) * 60 + Number(t[2])) * MIN_MS;
    return v;
  }
  return endOfDay ? v + DAY_MS : v;
}

export function formatUtcPeriod([s, e]) {
  const d = (ms) => {
    const x = new Date(ms);
    return `${two(x.getUTCDate())}/${two(x.getUTCMonth() + 1)} ${two(x.getUTCHours())}:${two(x.getUTCMinutes())}`;
  };
  if (!finite(e)) return `${d(s)} → …`;
  const sameDay = Math.floor(s / DAY_MS) === Math.floor((e - 1) / DAY_MS);
  const endText = sameDay ? `${two(new Date(e).getUTCHours())}:${two(new Date(e).getUTCMinutes())}` : d(e);
  return `${d(s)}–${endText} UTC`;
}
