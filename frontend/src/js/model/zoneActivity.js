// Périodes d'activité des zones : horaires de l'élément D des NOTAM (formes OACI), heure légale et
// jours fériés français, expansion des règles en périodes. Module pur : ni DOM ni horloge propre ;
// instants en ms UTC. Les textes français des SUP AIP et les dates sont lus par supAipActivity.
// Un texte illisible donne { unknown: raison }, jamais une zone inactive.
import { solarEvent } from '../utils/solar.js';

export const DAY_MS = 86400000;
const HOUR_MS = 3600000;
const MIN_MS = 60000;
// Horizon d'expansion quand la fin de validité est ouverte (PERM) ou lointaine.
export const DEFAULT_HORIZON_MS = 400 * DAY_MS;

export const WEEKDAYS = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
export const MONTHS = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
const finite = Number.isFinite;

// ---------------------------------------------------------------------------
// Heure légale française : été du dernier dimanche de mars au dernier dimanche d'octobre, 01:00 UTC.

function lastSundayAt1Utc(year, month) {
  const last = new Date(Date.UTC(year, month + 1, 0));
  return Date.UTC(year, month, last.getUTCDate() - last.getUTCDay(), 1);
}

export function frenchUtcOffsetMs(ms) {
  const year = new Date(ms).getUTCFullYear();
  return ms >= lastSundayAt1Utc(year, 2) && ms < lastSundayAt1Utc(year, 9) ? 2 * HOUR_MS : HOUR_MS;
}

// Instant UTC d'une heure légale française (jour donné par son minuit UTC, minutes du jour).
// Heure de l'été : UTC+2 ; l'heure répétée d'octobre est lue à l'heure d'été (la première).
export function frenchLocalToUtc(dayMs, minutes) {
  const local = dayMs + minutes * MIN_MS;
  const summer = local - 2 * HOUR_MS;
  if (frenchUtcOffsetMs(summer) === 2 * HOUR_MS) return summer;
  return local - HOUR_MS;
}

// ---------------------------------------------------------------------------
// Jours fériés français (métropole) : fixes et mobiles (Pâques, grégorien).

function easterUtc(year) {
  const a = year % 19;
  const b = Math.floor(year / 100);
  const c = year % 100;
  const d = Math.floor(b / 4);
  const e = b % 4;
  const f = Math.floor((b + 8) / 25);
  const g = Math.floor((b - f + 1) / 3);
  const h = (19 * a + b - d - g + 15) % 30;
  const i = Math.floor(c / 4);
  const k = c % 4;
  const l = (32 + 2 * e + 2 * i - h - k) % 7;
  const m = Math.floor((a + 11 * h + 22 * l) / 451);
  const month = Math.floor((h + l - 7 * m + 114) / 31);
  const day = ((h + l - 7 * m + 114) % 31) + 1;
  return Date.UTC(year, month - 1, day);
}

const holidayCache = new Map();
export function isFrenchHoliday(dayMs) {
  const d = new Date(dayMs);
  const year = d.getUTCFullYear();
  let set = holidayCache.get(year);
  if (!set) {
    const easter = easterUtc(year);
    set = new Set([
      Date.UTC(year, 0, 1), Date.UTC(year, 4, 1), Date.UTC(year, 4, 8), Date.UTC(year, 6, 14), Date.UTC(year, 7, 15),
      Date.UTC(year, 10, 1), Date.UTC(year, 10, 11), Date.UTC(year, 11, 25),
      easter + DAY_MS, easter + 39 * DAY_MS, easter + 50 * DAY_MS,
    ]);
    holidayCache.set(year, set);
  }
  return set.has(Date.UTC(year, d.getUTCMonth(), d.getUTCDate()));
}

// ---------------------------------------------------------------------------
// Lecture des horaires OACI en règles

const unknown = (reason) => ({ unknown: reason });

function tokenize(text) {
  let s = String(text ?? '').toUpperCase().replace(/[\u2010-\u2015\u2212]/g, '-');
  s = s.replace(/\bHJ\b/g, ' SR-SS ').replace(/\bHN\b/g, ' SS-SR ');
  s = s.replace(/\b(SR|SS)\s*(MINUS|PLUS)\s*(\d{1,3})(?!\d)/g, (m, ev, sign, n) => ` ${ev}${sign === 'MINUS' ? '-' : '+'}${n} `);
  s = s.replace(/\b(SR|SS)\s*([+-])\s*(\d{1,3})(?!\d)/g, (m, ev, sign, n) => ` ${ev}${sign}${n} `);
  return s.match(/\bH24\b|\b(?:SR|SS)[+-]\d{1,3}\b|[A-Z]+|\d+|\S/g) ?? [];
}

const SEPARATORS = new Set([',', '/', ';', 'AND', '.', ':']);
const NOT_PUBLISHED = new Map([
  ['HX', 'horaire sans heures fixes (HX)'], ['HO', 'horaire selon les besoins (HO)'],
  ['NOTAM', 'activité annoncée par NOTAM'], ['REQ', 'activité sur demande'], ['O/R', 'activité sur demande'],
]);

// Valeur d'heure : minutes du jour, ou lever/coucher du soleil avec décalage.
function timeValue(tok) {
  if (/^\d{4}$/.test(tok)) {
    const h = Number(tok.slice(0, 2));
    const m = Number(tok.slice(2));
    if (h > 24 || m > 59 || (h === 24 && m > 0)) return null;
    return { min: h * 60 + m };
  }
  const sun = /^(SR|SS)(?:([+-])(\d{1,3}))?$/.exec(tok);
  if (sun) return { sun: sun[1], off: sun[2] ? Number(sun[3]) * (sun[2] === '-' ? -1 : 1) : 0 };
  return null;
}

const isTime = (tok) => tok !== undefined && timeValue(tok) !== null;
const isDate = (tok) => tok !== undefined && /^\d{1,2}$/.test(tok) && Number(tok) >= 1 && Number(tok) <= 31;

function emptyRule(exc) {
  return { exc, all: false, weekdays: new Set(), dates: [], ranges: [], hol: false, times: [], spans: [], h24: false };
}
const hasSelector = (r) => r.all || r.weekdays.size > 0 || r.dates.length > 0 || r.ranges.length > 0 || r.hol;
const hasTimes = (r) => r.times.length > 0 || r.h24;
const hasContent = (r) => hasSelector(r) || hasTimes(r) || r.spans.length > 0;

// Règles { exc, sélecteur de jours, heures } ; erreur lisible quand un mot n'est pas compris.
export function parseSchedule(text) {
  const tokens = tokenize(text);
  const rules = [];
  let cur = emptyRule(false);
  let month = null;
  let lastDate = null;
  const push = () => {
    if (hasContent(cur)) rules.push(cur);
  };
  const fresh = (exc) => {
    push();
    cur = emptyRule(exc);
  };
  // Un sélecteur après des heures ouvre une nouvelle règle (sauf dans une exception).
  const beforeSelector = () => {
    if (hasTimes(cur) || cur.spans.length > 0) fresh(cur.exc);
  };
  let i = 0;
  const peek = (k = 0) => tokens[i + k];
  while (i < tokens.length) {
    const tok = tokens[i];
    if (SEPARATORS.has(tok)) {
      i += 1;
      continue;
    }
    if (NOT_PUBLISHED.has(tok)) return { error: NOT_PUBLISHED.get(tok) };
    if (tok === 'H24') {
      cur.h24 = true;
      i += 1;
    } else if (tok === 'DAILY' || tok === 'DLY') {
      beforeSelector();
      cur.all = true;
      i += 1;
    } else if (tok === 'EXC') {
      fresh(true);
      i += 1;
    } else if (tok === 'HOL' || tok === 'PH') {
      beforeSelector();
      cur.hol = true;
      i += 1;
    } else if (WEEKDAYS.includes(tok)) {
      beforeSelector();
      const a = WEEKDAYS.indexOf(tok);
      if (peek(1) === '-' && WEEKDAYS.includes(peek(2))) {
        const b = WEEKDAYS.indexOf(peek(2));
        for (let d = a; ; d = (d + 1) % 7) {
          cur.weekdays.add(d);
          if (d === b) break;
        }
        i += 3;
      } else {
        cur.weekdays.add(a);
        i += 1;
      }
    } else if (MONTHS.includes(tok)) {
      if (!isDate(peek(1))) return { error: `date incomplète après ${tok}` };
      if (hasTimes(cur) || cur.spans.length > 0) fresh(cur.exc);
      month = MONTHS.indexOf(tok);
      i += 1;
    } else if (isDate(tok) && !isTime(tok)) {
      if (hasTimes(cur) || cur.spans.length > 0) fresh(cur.exc);
      const day = Number(tok);
      // Plage de dates : « 20-24 », « APR 28-MAY 03 ».
      if (peek(1) === '-' && (isDate(peek(2)) || (MONTHS.includes(peek(2)) && isDate(peek(3)))) && !isTime(peek(2))) {
        let endMonth = month;
        let k = 2;
        if (MONTHS.includes(peek(2))) {
          endMonth = MONTHS.indexOf(peek(2));
          k = 3;
        }
        const endDay = Number(peek(k));
        // Un mois donné à la fin seulement vaut pour le début (« 20-APR 24 »).
        const startMonth = month ?? (endMonth === null ? null : (day > endDay ? (endMonth + 11) % 12 : endMonth));
        cur.ranges.push({ from: { month: startMonth, day }, to: { month: endMonth ?? startMonth, day: endDay } });
        month = endMonth ?? startMonth;
        lastDate = { month, day: endDay };
        i += k + 1;
      } else {
        cur.dates.push({ month, day });
        lastDate = { month, day };
        i += 1;
      }
    } else if (isTime(tok)) {
      const a = timeValue(tok);
      if (peek(1) !== '-') return { error: `heure sans fin : ${tok}` };
      // Période continue d'une date à une autre : « APR 01 0800-APR 05 1600 ».
      if ((MONTHS.includes(peek(2)) && isDate(peek(3)) && isTime(peek(4))) || (isDate(peek(2)) && !isTime(peek(2)) && isTime(peek(3)))) {
        const k = MONTHS.includes(peek(2)) ? 3 : 2;
        const endMonth = k === 3 ? MONTHS.indexOf(peek(2)) : month;
        const b = timeValue(peek(k + 1));
        if (!lastDate || a.sun || b.sun) return { error: 'période continue sans date de début' };
        // La date de début est celle de la sélection en cours : elle n'en est plus un sélecteur.
        cur.dates = cur.dates.filter((d) => d !== lastDate && !(d.month === lastDate.month && d.day === lastDate.day));
        cur.spans.push({ from: { ...lastDate, min: a.min }, to: { month: endMonth ?? lastDate.month, day: Number(peek(k)), min: b.min } });
        month = endMonth ?? month;
        i += k + 2;
        continue;
      }
      const b = timeValue(peek(2));
      if (!b) return { error: `heure de fin illisible : ${peek(2) ?? ''}`.trim() };
      cur.times.push([a, b]);
      i += 3;
    } else {
      return { error: `mot non reconnu : ${tok}` };
    }
  }
  push();
  // « 0800-1600 MON-FRI » : un sélecteur sans heures qui suit des heures sans sélecteur s'y joint.
  const out = [];
  for (const r of rules) {
    const prev = out[out.length - 1];
    if (prev && !r.exc && !prev.exc && hasTimes(prev) && !hasSelector(prev) && hasSelector(r) && !hasTimes(r) && r.spans.length === 0) {
      Object.assign(prev, { all: r.all, weekdays: r.weekdays, dates: r.dates, ranges: r.ranges, hol: r.hol });
    } else out.push(r);
  }
  return { rules: out };
}

// ---------------------------------------------------------------------------
// Expansion des règles en périodes

// Jour (minuit UTC) d'un jour/mois dans l'année d'un jour de référence, le plus proche de lui.
export function dateNear(refDay, month, day) {
  const y = new Date(refDay).getUTCFullYear();
  let best = null;
  for (const year of [y - 1, y, y + 1]) {
    const v = Date.UTC(year, month, day);
    if (best === null || Math.abs(v - refDay) < Math.abs(best - refDay)) best = v;
  }
  return best;
}

function dateMatches(dayMs, d) {
  const x = new Date(dayMs);
  return x.getUTCDate() === d.day && (d.month === null || x.getUTCMonth() === d.month);
}

function inRange(dayMs, r) {
  const x = new Date(dayMs);
  if (r.from.month === null) {
    const dd = x.getUTCDate();
    return r.from.day <= r.to.day ? dd >= r.from.day && dd <= r.to.day : dd >= r.from.day || dd <= r.to.day;
  }
  const from = dateNear(dayMs, r.from.month, r.from.day);
  let to = Date.UTC(new Date(from).getUTCFullYear(), r.to.month, r.to.day);
  if (to < from) to = Date.UTC(new Date(from).getUTCFullYear() + 1, r.to.month, r.to.day);
  return dayMs >= from && dayMs <= to;
}

function selects(rule, dayMs) {
  if (!hasSelector(rule)) return true;
  const weekdayOk = rule.weekdays.size === 0 || rule.weekdays.has(new Date(dayMs).getUTCDay());
  const hasDates = rule.dates.length > 0 || rule.ranges.length > 0;
  const dateOk = !hasDates || rule.dates.some((d) => dateMatches(dayMs, d)) || rule.ranges.some((r) => inRange(dayMs, r));
  if (rule.hol) {
    const hol = isFrenchHoliday(dayMs);
    return rule.weekdays.size === 0 && !hasDates ? hol : hol || (weekdayOk && dateOk && (rule.weekdays.size > 0 || hasDates));
  }
  return weekdayOk && dateOk;
}

export function mergePeriods(list) {
  const sorted = list.filter((p) => p[1] > p[0]).sort((a, b) => a[0] - b[0]);
  const out = [];
  for (const p of sorted) {
    const last = out[out.length - 1];
    if (last && p[0] <= last[1]) last[1] = Math.max(last[1], p[1]);
    else out.push([p[0], p[1]]);
  }
  return out;
}

function subtract(periods, holes) {
  let out = periods;
  for (const [hs, he] of holes) {
    const next = [];
    for (const [s, e] of out) {
      if (he <= s || hs >= e) next.push([s, e]);
      else {
        if (hs > s) next.push([s, hs]);
        if (he < e) next.push([he, e]);
      }
    }
    out = next;
  }
  return out;
}

function expand(rules, fromMs, toMs, { local = false, lat, lng } = {}) {
  const toUtc = local ? frenchLocalToUtc : (day, min) => day + min * MIN_MS;
  const needSun = rules.some((r) => r.times.some(([a, b]) => a.sun || b.sun));
  if (needSun && !(finite(lat) && finite(lng))) return { error: 'lever et coucher du soleil sans position de la zone' };
  const sunAt = (day, which, off) => {
    const ev = solarEvent(day, lat, lng);
    if (!ev) return null;
    const t = (which === 'SR' ? ev.rise : ev.set).getTime();
    return Math.round(t / MIN_MS) * MIN_MS + off * MIN_MS;
  };
  const at = (day, v) => (v.sun ? sunAt(day, v.sun, v.off) : toUtc(day, v.min));
  const first = Math.floor(fromMs / DAY_MS) * DAY_MS - DAY_MS;
  const last = Math.floor(toMs / DAY_MS) * DAY_MS + DAY_MS;
  const on = [];
  const holes = [];
  for (const rule of rules) {
    for (const span of rule.spans) {
      const a = dateNear(fromMs, span.from.month ?? new Date(fromMs).getUTCMonth(), span.from.day);
      let b = Date.UTC(new Date(a).getUTCFullYear(), span.to.month ?? new Date(a).getUTCMonth(), span.to.day);
      if (b < a) b = Date.UTC(new Date(a).getUTCFullYear() + 1, span.to.month ?? new Date(a).getUTCMonth(), span.to.day);
      on.push([toUtc(a, span.from.min), toUtc(b, span.to.min)]);
    }
  }
  for (let day = first; day <= last; day += DAY_MS) {
    for (const rule of rules) {
      if (rule.spans.length > 0 && !hasSelector(rule) && !hasTimes(rule)) continue;
      if (rule.exc && !hasTimes(rule)) continue;
      if (!selects(rule, day)) continue;
      const pairs = rule.h24 || !hasTimes(rule) ? [[{ min: 0 }, { min: 1440 }]] : rule.times;
      for (const [a, b] of pairs) {
        const s = at(day, a);
        let e = at(day, b);
        if (s === null || e === null) continue;
        if (e <= s) e = at(day + DAY_MS, b);
        if (e === null || e <= s) continue;
        (rule.exc ? holes : on).push([s, e]);
      }
    }
  }
  // Une exception sans heures retire les périodes qui commencent ce jour-là (jour légal en heure locale).
  const dayHoles = rules.filter((r) => r.exc && !hasTimes(r) && r.spans.length === 0);
  const startDay = (ms) => Math.floor((local ? ms + frenchUtcOffsetMs(ms) : ms) / DAY_MS) * DAY_MS;
  const kept = dayHoles.length ? on.filter((p) => !dayHoles.some((r) => selects(r, startDay(p[0])))) : on;
  const periods = subtract(mergePeriods(kept), holes);
  const clipped = [];
  for (const [s, e] of mergePeriods(periods)) {
    const a = Math.max(s, fromMs);
    const b = Math.min(e, toMs);
    if (b > a) clipped.push([a, b]);
  }
  return { periods: clipped };
}

// Horaire OACI (élément D) borné par B et C. Options : { lat, lng } de la zone pour SR/SS,
// { local } pour des heures légales françaises, { horizonMs } pour une fin ouverte.
export function activityPeriods(text, validFromMs, validToMs, options = {}) {
  const from = Number(validFromMs);
  let to = Number(validToMs);
  if (!finite(from)) return unknown('début de validité inconnu');
  if (!(to > from)) {
    if (to === from) return { periods: [] };
    if (Number.isNaN(to) || to === Infinity || validToMs === null || validToMs === undefined) to = Infinity;
    else return unknown('fin de validité avant le début');
  }
  const body = String(text ?? '').trim();
  if (body === '') return { periods: [[from, to]] };
  const parsed = parseSchedule(body);
  if (parsed.error) return unknown(`horaire illisible (${parsed.error})`);
  if (parsed.rules.length === 0) return unknown('horaire illisible');
  const until = to === Infinity ? from + (options.horizonMs ?? DEFAULT_HORIZON_MS) : to;
  const out = expand(parsed.rules, from, until, options);
  if (out.error) return unknown(out.error);
  return out;
}
