// Décodage d'un METAR ou d'un TAF brut (tel que NOAA le publie) en lignes en clair pour la
// carte METAR/TAF. Un groupe non reconnu reste tel quel sous « Non décodé » : rien n'est
// deviné, le texte brut reste affiché à côté et fait foi. Module pur : aucune écriture dans
// la page, les valeurs sont du texte simple à poser par textContent.
import { t } from '../i18n.js';

const NARROW_NBSP = '\u202F';
const DESCRIPTORS = ['MI', 'BC', 'PR', 'DR', 'BL', 'SH', 'TS', 'FZ'];
const PHENOMENA = [
  'DZ', 'RA', 'SN', 'SG', 'IC', 'PL', 'GR', 'GS', 'UP', 'BR', 'FG', 'FU', 'VA', 'DU', 'SA', 'HZ', 'PY', 'PO',
  'SQ', 'FC', 'SS', 'DS',
];
const WIND_UNITS = { KT: 'kt', MPS: 'm/s', KMH: 'km/h' };
const INTENSITY_KEYS = { '-': 'light', '+': 'heavy', VC: 'vicinity' };
const PREFIX_TEXT = { P: '> ', M: '< ' };

const RE_STATION = /^[A-Z0-9]{4}$/i;
const RE_DAY_TIME = /^(\d{2})(\d{2})(\d{2})Z$/;
const RE_PERIOD = /^(\d{2})(\d{2})\/(\d{2})(\d{2})$/;
const RE_WIND = /^(\d{3}|VRB|\/\/\/)(\d{2,3}|\/\/)(?:G(\d{2,3}))?(KT|MPS|KMH)$/;
const RE_VARYING = /^(\d{3})V(\d{3})$/;
const RE_VIS_METERS = /^(\d{4})(NDV)?$/;
const RE_VIS_DIRECTION = /^(\d{4})(N|NE|E|SE|S|SW|W|NW)$/;
const RE_VIS_SM = /^([PM])?(\d{1,2} \d\/\d{1,2}|\d\/\d{1,2}|\d{1,2})SM$/;
const RE_RVR = /^R(\d{2}[LCR]?)\/([PM])?(\d{4})(?:V([PM])?(\d{4}))?(FT)?\/?([UDN])?$/;
const RE_CLOUD = /^(FEW|SCT|BKN|OVC)(\d{3}|\/\/\/)(CB|TCU|\/\/\/)?$/;
const RE_VV = /^VV(\d{3}|\/\/\/)$/;
const RE_TEMPS = /^(M)?(\d{2})\/(?:(M)?(\d{2}))?$/;
const RE_QNH = /^Q(\d{4})$/;
const RE_ALTIMETER = /^A(\d{4})$/;
const RE_EXTREME = /^(TX|TN)(M)?(\d{2})\/(\d{2})(\d{2})Z$/;
const RE_WEATHER = new RegExp(
  `^(RE)?([-+]|VC)?((?:${DESCRIPTORS.join('|')})*)((?:${PHENOMENA.join('|')})*)$`,
);
const RE_FM = /^FM(\d{2})(\d{2})(\d{2})$/;
const RE_PROB = /^PROB(\d{2})$/;
const RE_WHOLE_MILES = /^\d{1,2}$/;
const RE_FRACTION_MILES = /^\d\/\d{1,2}SM$/;

// Nombre entier écrit avec une espace fine insécable entre les groupes de trois chiffres
// à partir de 1 000.
export function formatGroupedNumber(value) {
  const n = Math.round(Number(value));
  const digits = String(Math.abs(n));
  const grouped = digits.length >= 4 ? digits.replace(/\B(?=(\d{3})+$)/g, NARROW_NBSP) : digits;
  return n < 0 ? `-${grouped}` : grouped;
}

function dayTimeText(day, hour, minute) {
  return t('metarDecode.dayTime', { day: String(Number(day)), time: `${hour}:${minute}` });
}

function periodText(match) {
  return t('metarDecode.period', {
    from: dayTimeText(match[1], match[2], '00'),
    to: dayTimeText(match[3], match[4], '00'),
  });
}

function temperatureText(minus, digits) {
  return `${minus ? '-' : ''}${Number(digits)}`;
}

const row = (labelKey, value) => ({ label: t(`metarDecode.label.${labelKey}`), value });
const rawRow = (labelKey, value) => ({ ...row(labelKey, value), raw: true });

// Texte final : « = » de fin (même suivi d'un saut de ligne) retiré, puis découpage.
function tokenizeReport(raw) {
  let text = raw === null || raw === undefined ? '' : String(raw).trim();
  while (text.endsWith('=')) text = text.slice(0, -1).trimEnd();
  return text ? text.split(/\s+/) : [];
}

// En-tête commun : mots de type, COR/AMD, station (en tête des lignes), heure du message.
function decodeHeader(tokens, typeWords, timeLabel) {
  let i = 0;
  while (i < tokens.length && typeWords.includes(tokens[i])) i += 1;
  const rows = [];
  let stationRow = null;
  for (; i < tokens.length && (tokens[i] === 'COR' || tokens[i] === 'AMD'); i += 1) {
    rows.push(row('report', t(`metarDecode.${tokens[i]}`)));
  }
  if (i < tokens.length && RE_STATION.test(tokens[i])) {
    stationRow = row('station', tokens[i]);
    i += 1;
  }
  const m = i < tokens.length ? RE_DAY_TIME.exec(tokens[i]) : null;
  if (m) {
    rows.push(row(timeLabel, dayTimeText(m[1], m[2], m[3])));
    i += 1;
  }
  return { rows: stationRow ? [stationRow, ...rows] : rows, rest: tokens.slice(i) };
}

function windRow(m) {
  const [, dir, speed, gust, unitCode] = m;
  const unit = WIND_UNITS[unitCode];
  let value;
  if (speed === '//') value = t('metarDecode.unavailable');
  else if (Number(speed) === 0 && gust === undefined) value = t('metarDecode.wind.calm');
  else if (dir === 'VRB' || dir === '///') value = t('metarDecode.wind.variable', { speed: String(Number(speed)), unit });
  else value = t('metarDecode.wind.from', { dir, speed: String(Number(speed)), unit });
  if (gust !== undefined && speed !== '//') value += t('metarDecode.wind.gust', { gust: String(Number(gust)), unit });
  return row('wind', value);
}

function rvrValue(prefix, digits, unit) {
  return `${PREFIX_TEXT[prefix] ?? ''}${formatGroupedNumber(digits)} ${unit}`;
}

function rvrRow(m) {
  const [, runway, minPrefix, minDigits, maxPrefix, maxDigits, feet, trend] = m;
  const unit = feet ? 'ft' : 'm';
  let value = maxDigits === undefined
    ? t('metarDecode.rvr.value', { runway, value: rvrValue(minPrefix, minDigits, unit) })
    : t('metarDecode.rvr.range', {
      runway,
      min: rvrValue(minPrefix, minDigits, unit),
      max: rvrValue(maxPrefix, maxDigits, unit),
    });
  if (trend) value += ` (${t(`metarDecode.rvr.trend.${trend}`)})`;
  return row('rvr', value);
}

function cloudRow(token) {
  if (['NSC', 'NCD', 'SKC', 'CLR'].includes(token)) return row('clouds', t(`metarDecode.cloud.${token}`));
  let m = RE_VV.exec(token);
  if (m) {
    return row('clouds', m[1] === '///'
      ? t('metarDecode.cloud.vvUnknown')
      : t('metarDecode.cloud.vv', { height: formatGroupedNumber(Number(m[1]) * 100) }));
  }
  m = RE_CLOUD.exec(token);
  if (!m) return null;
  const cover = t(`metarDecode.cloud.${m[1]}`);
  let value = m[2] === '///' ? cover : t('metarDecode.cloud.layer', { cover, height: formatGroupedNumber(Number(m[2]) * 100) });
  if (m[3] === 'CB' || m[3] === 'TCU') value += `, ${t(`metarDecode.cloud.${m[3]}`)}`;
  return row('clouds', value);
}

// Codes de deux lettres d'une suite, ou null si la suite ne se découpe pas ainsi.
function splitCodes(run, allowed) {
  const codes = [];
  for (let i = 0; i < run.length; i += 2) {
    const code = run.slice(i, i + 2);
    if (!allowed.includes(code)) return null;
    codes.push(code);
  }
  return codes;
}

function weatherRow(token) {
  if (token === 'NSW') return row('weather', t('metarDecode.wx.NSW'));
  const m = RE_WEATHER.exec(token);
  if (!m) return null;
  const [, recent, intensity, descriptorRun, phenomenonRun] = m;
  const codes = [...(splitCodes(descriptorRun, DESCRIPTORS) ?? []), ...(splitCodes(phenomenonRun, PHENOMENA) ?? [])];
  if (codes.length === 0) return null;
  let value = codes.map((c) => t(`metarDecode.wx.${c}`)).join(', ');
  if (intensity) value += ` (${t(`metarDecode.wx.${INTENSITY_KEYS[intensity]}`)})`;
  return row(recent ? 'recentWeather' : 'weather', value);
}

// Lignes d'un groupe de conditions ; la première règle qui reconnaît le groupe l'emporte.
function conditionRows(token) {
  let m = RE_WIND.exec(token);
  if (m) return [windRow(m)];
  m = RE_VARYING.exec(token);
  if (m) return [row('wind', t('metarDecode.wind.varying', { from: m[1], to: m[2] }))];
  if (token === 'CAVOK') return [row('visibility', t('metarDecode.cavok'))];
  m = RE_VIS_METERS.exec(token);
  if (m) {
    // 9999 (suivi ou non de NDV) : 10 km ou plus.
    return [row('visibility', m[1] === '9999' ? t('metarDecode.vis.10km') : t('metarDecode.vis.meters', { m: formatGroupedNumber(m[1]) }))];
  }
  m = RE_VIS_DIRECTION.exec(token);
  if (m) return [row('visibility', t('metarDecode.vis.minDirection', { m: formatGroupedNumber(m[1]), dir: m[2] }))];
  m = RE_VIS_SM.exec(token);
  if (m) return [row('visibility', t('metarDecode.vis.statuteMiles', { sm: `${PREFIX_TEXT[m[1]] ?? ''}${m[2]}` }))];
  m = RE_RVR.exec(token);
  if (m) return [rvrRow(m)];
  const cloud = cloudRow(token);
  if (cloud) return [cloud];
  m = RE_TEMPS.exec(token);
  if (m) {
    const rows = [row('temperature', t('metarDecode.celsius', { value: temperatureText(m[1], m[2]) }))];
    if (m[4] !== undefined) rows.push(row('dewpoint', t('metarDecode.celsius', { value: temperatureText(m[3], m[4]) })));
    return rows;
  }
  m = RE_QNH.exec(token);
  if (m) return [row('pressure', t('metarDecode.pressure.hpa', { value: String(Number(m[1])) }))];
  m = RE_ALTIMETER.exec(token);
  if (m) return [row('pressure', t('metarDecode.pressure.inhg', { value: (Number(m[1]) / 100).toFixed(2) }))];
  m = RE_EXTREME.exec(token);
  if (m) {
    return [row(m[1] === 'TX' ? 'maxTemp' : 'minTemp', t('metarDecode.tempAt', {
      value: temperatureText(m[2], m[3]),
      when: dayTimeText(m[4], m[5], '00'),
    }))];
  }
  const weather = weatherRow(token);
  return weather ? [weather] : null;
}

// « 1 1/2SM » s'écrit en deux groupes : une seule visibilité d'un mille et demi.
function joinStatuteMiles(tokens) {
  const out = [];
  for (let i = 0; i < tokens.length; i += 1) {
    const next = tokens[i + 1];
    if (RE_WHOLE_MILES.test(tokens[i]) && next !== undefined && RE_FRACTION_MILES.test(next)) {
      out.push(`${tokens[i]} ${next}`);
      i += 1;
    } else {
      out.push(tokens[i]);
    }
  }
  return out;
}

// Lignes consécutives de même libellé fusionnées, valeurs jointes par « · ».
function mergeRows(rows) {
  const out = [];
  for (const r of rows) {
    const last = out[out.length - 1];
    if (last && last.label === r.label && !last.raw && !r.raw) last.value = `${last.value} · ${r.value}`;
    else out.push({ ...r });
  }
  return out;
}

function decodeConditions(tokens) {
  const rows = [];
  const unknown = [];
  for (const token of joinStatuteMiles(tokens)) {
    if (token === '' || token === '=') continue;
    const decoded = conditionRows(token);
    if (decoded) rows.push(...decoded);
    else unknown.push(token);
  }
  const merged = mergeRows(rows);
  if (unknown.length) merged.push(rawRow('unknown', unknown.join(' ')));
  return merged;
}

function isChangeWord(token) {
  return token === 'BECMG' || token === 'TEMPO' || RE_FM.test(token) || RE_PROB.test(token);
}

function headPartText(token) {
  let m = RE_FM.exec(token);
  if (m) return t('metarDecode.group.FM', { when: dayTimeText(m[1], m[2], m[3]) });
  m = RE_PROB.exec(token);
  if (m) return t('metarDecode.group.PROB', { prob: String(Number(m[1])) });
  if (token === 'BECMG' || token === 'TEMPO') return t(`metarDecode.group.${token}`);
  return token;
}

// Groupes d'évolution : une tête (PROBnn seul ou suivi de son mot d'évolution), un corps
// jusqu'au mot suivant, une période de validité en tête de corps.
function decodeChangeGroups(tokens) {
  const sections = [];
  let i = 0;
  while (i < tokens.length) {
    const head = [];
    if (isChangeWord(tokens[i])) {
      head.push(tokens[i]);
      i += 1;
      if (RE_PROB.test(head[0]) && i < tokens.length && (tokens[i] === 'TEMPO' || tokens[i] === 'BECMG')) {
        head.push(tokens[i]);
        i += 1;
      }
    }
    const body = [];
    while (i < tokens.length && !isChangeWord(tokens[i])) body.push(tokens[i++]);
    let title = head.length ? head.map(headPartText).join(', ') : null;
    const period = body.length ? RE_PERIOD.exec(body[0]) : null;
    if (period) {
      body.shift();
      title = title === null ? periodText(period) : `${title} ${periodText(period)}`;
    }
    sections.push({ title, rows: decodeConditions(body) });
  }
  return sections;
}

const keepFilled = (sections) => sections.filter((s) => s.rows.length > 0);

export function decodeMetar(raw) {
  const tokens = tokenizeReport(raw);
  if (tokens.length === 0) return [];
  const header = decodeHeader(tokens, ['METAR', 'SPECI'], 'observed');
  let rest = header.rest;
  const first = { title: null, rows: header.rows };
  let remarks = [];
  const rmk = rest.indexOf('RMK');
  if (rmk >= 0) {
    remarks = rest.slice(rmk + 1);
    rest = rest.slice(0, rmk);
  }
  let trend = [];
  const trendAt = rest.findIndex((tk) => tk === 'NOSIG' || tk === 'BECMG' || tk === 'TEMPO');
  if (trendAt >= 0) {
    trend = rest.slice(trendAt);
    rest = rest.slice(0, trendAt);
  }
  const reportRows = [];
  if (rest[0] === 'AUTO') {
    reportRows.push(row('report', t('metarDecode.auto')));
    rest = rest.slice(1);
  }
  if (rest[0] === 'NIL') {
    reportRows.push(row('report', t('metarDecode.nil')));
    rest = rest.slice(1);
  }
  first.rows = mergeRows([...first.rows, ...reportRows, ...decodeConditions(rest)]);
  if (trend[0] === 'NOSIG') {
    first.rows.push(row('trend', t('metarDecode.nosig')));
    trend = trend.slice(1);
  }
  const sections = [first, ...decodeChangeGroups(trend)];
  if (remarks.length) sections.push({ title: null, rows: [rawRow('remarks', remarks.join(' '))] });
  return keepFilled(sections);
}

export function decodeTaf(raw) {
  const tokens = tokenizeReport(raw);
  if (tokens.length === 0) return [];
  const header = decodeHeader(tokens, ['TAF'], 'issued');
  const rows = [...header.rows];
  let rest = header.rest;
  while (rest[0] === 'COR' || rest[0] === 'AMD') {
    rows.push(row('report', t(`metarDecode.${rest[0]}`)));
    rest = rest.slice(1);
  }
  const period = rest.length ? RE_PERIOD.exec(rest[0]) : null;
  if (period) {
    rows.push(row('validity', periodText(period)));
    rest = rest.slice(1);
  }
  if (rest[0] === 'NIL' || rest[0] === 'CNL') {
    rows.push(row('report', t(rest[0] === 'NIL' ? 'metarDecode.nil' : 'metarDecode.cnl')));
    rest = rest.slice(1);
  }
  const changeAt = rest.findIndex(isChangeWord);
  const base = changeAt >= 0 ? rest.slice(0, changeAt) : rest;
  const changes = changeAt >= 0 ? rest.slice(changeAt) : [];
  return keepFilled([
    { title: null, rows: mergeRows(rows) },
    { title: t('metarDecode.group.base'), rows: decodeConditions(base) },
    ...decodeChangeGroups(changes),
  ]);
}
