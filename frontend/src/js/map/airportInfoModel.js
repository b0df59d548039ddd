// Textes de la fiche terrain, sans DOM : sources, mesures, pistes, fréquences, horaires.
import { t } from '../i18n.js';

const TYPE_KEYS = {
  0: 'military', 1: 'airfield', 2: 'civil', 3: 'civilMilitary', 4: 'heliport', 5: 'military', 6: 'ulm', 7: 'helipad',
  8: 'militaryBase', 9: 'airport', 10: 'water', 13: 'closed',
};
const FREQ_KEYS = {
  0: 'approach', 1: 'apron', 2: 'arrival', 3: 'centre', 5: 'departure', 6: 'control', 9: 'ground', 11: 'info', 12: 'selfAnnounce', 14: 'tower',
};
const FREQ_ABBR = { 4: 'CTAF', 7: 'FIS', 8: 'Radar', 10: 'Unicom', 13: 'Radio', 15: 'ATIS', 16: 'A/A' };
const SURFACE_KEYS = { 0: 'asphalt', 1: 'concrete', 2: 'grass', 3: 'gravel', 4: 'earth', 5: 'sand', 6: 'snow', 7: 'ice', 8: 'water' };
const FUELS = { 0: 'MOGAS', 1: 'AVGAS 100LL', 3: 'JET A-1', 6: 'UL91' };
const UNITS = { 0: 'm', 1: 'ft', 2: 'NM', 3: 'km', 4: 'mi', 5: 'kg', 6: 'FL', 7: 'lb', 8: 'l', 9: 't' };

const fallback = (key, v) => `${t(key)} ${v}`;

export function aptTypeLabel(v) {
  return TYPE_KEYS[v] ? t(`airport.aptType.${TYPE_KEYS[v]}`) : fallback('airport.fallback.type', v);
}
export function trafficLabel(v) {
  return v === 0 ? 'VFR' : v === 1 ? 'IFR' : fallback('airport.fallback.traffic', v);
}
export function freqTypeLabel(v) {
  if (FREQ_ABBR[v]) return FREQ_ABBR[v];
  return FREQ_KEYS[v] ? t(`airport.freqType.${FREQ_KEYS[v]}`) : fallback('airport.fallback.frequency', v);
}
function surfaceLabel(v) {
  return SURFACE_KEYS[v] ? t(`surface.${SURFACE_KEYS[v]}`) : fallback('airport.fallback.surface', v);
}
export function fuelLabel(v) {
  return FUELS[v] ?? fallback('airport.fallback.fuel', v);
}
function aidLabel(v) {
  return v === 0 ? t('airport.visualAid') : v === 1 ? 'PAPI' : fallback('airport.fallback.aid', v);
}

export function sourcePropsOf(feature) {
  return feature?._sourceProperties ?? feature?.properties ?? {};
}

export function isSiaAerodrome(p) {
  return typeof p?.source === 'string' && p.source.startsWith('SIA');
}

export function sourceLabel(p) {
  if (!isSiaAerodrome(p)) {
    // Le crédit du fichier d'origine quand il en porte un (terrains de France livrés : OurAirports).
    const credit = typeof p?._skarvelDataCredit === 'string' ? p._skarvelDataCredit.trim() : '';
    return credit ? t('airport.infoSourceFrom', { source: credit }) : t('airport.infoSource');
  }
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(p._skarvelAirac ?? ''));
  return m ? t('airport.source.siaCycle', { airac: `${m[3]}/${m[2]}/${m[1]}` }) : t('airport.source.sia');
}

export function attributionText(p) {
  if (!isSiaAerodrome(p) || !p._skarvelAttribution) return '';
  return `${p._skarvelAttribution}.${p.source === 'SIA+openAIP' ? ` ${t('airport.source.openaipComplement')}` : ''}`;
}

export function measureText(m) {
  if (!m || typeof m !== 'object' || m.value === null || m.value === undefined || m.value === '') return '';
  if (m.unit === 6) return `FL ${String(m.value).padStart(3, '0')}`;
  const unit = UNITS[m.unit];
  return unit ? `${m.value} ${unit}` : String(m.value);
}

export function headingText(v) {
  const n = Number(v);
  if (v === null || v === undefined || v === '' || !Number.isFinite(n)) return '';
  return `${String(Math.round(n)).padStart(3, '0')}°`;
}

export function dimensionsText(rwy) {
  const l = measureText(rwy?.dimension?.length);
  const w = measureText(rwy?.dimension?.width);
  return l && w ? `${l} × ${w}` : l || w;
}

export function surfaceText(rwy) {
  const list = rwy?.surface?.composition;
  return Array.isArray(list) && list.length ? list.map(surfaceLabel).join(' + ') : '';
}

// Champs que les données de l'aérodrome portent pour au moins une piste : sens du tour de piste
// (code 0, 1 ou 2 « non donné ») et distances déclarées. Un champ absent de toutes les pistes
// (couche livrée, par exemple) n'a pas de colonne : la fiche dit que les données ne le donnent pas.
export function runwayFieldsCarried(runways) {
  const list = Array.isArray(runways) ? runways : [];
  const present = (v) => v !== null && v !== undefined && v !== '';
  return {
    circuit: list.some((r) => present(r?.turnDirection)),
    distances: list.some((r) => present(r?.declaredDistance?.tora?.value) || present(r?.declaredDistance?.lda?.value)),
  };
}

// Phrase sous le tableau des pistes pour les champs que les données ne portent pas, ou vide.
export function missingRunwayFieldsNote(carried) {
  if (!carried.circuit && !carried.distances) return t('airport.runway.missingCircuitDistances');
  if (!carried.circuit) return t('airport.runway.missingCircuit');
  if (!carried.distances) return t('airport.runway.missingDistances');
  return '';
}

// Cellule du tour de piste : { text, tag ('AIP', 'openAIP' ou vide), hint }.
export function circuitCell(rwy) {
  const dir = rwy?.turnDirection;
  if (dir !== 0 && dir !== 1) return { text: t('airport.turn.unknown'), tag: '', hint: t('airport.turn.unknownHint') };
  const text = t(dir === 0 ? 'airport.turn.right' : 'airport.turn.left');
  const sentence = rwy?.sia?.circuit?.text;
  if (sentence) return { text, tag: 'AIP', hint: `${t('airport.turn.aipHint')} « ${sentence} »` };
  return { text, tag: 'openAIP', hint: t('airport.turn.openaipHint') };
}

export function runwayNotes(rwy) {
  const items = [];
  if (rwy?.takeOffOnly) items.push(t('runway.takeOffOnly'));
  if (rwy?.landingOnly) items.push(t('runway.landingOnly'));
  if (rwy?.pilotCtrlLighting) items.push(t('runway.pilotLighting'));
  if (Array.isArray(rwy?.visualApproachAids)) for (const a of rwy.visualApproachAids) items.push(aidLabel(a));
  return items.join(' · ');
}

export function sortFrequencies(list, locale) {
  const collator = new Intl.Collator(locale);
  const name = (f) => String(f?.name ?? freqTypeLabel(f?.type));
  return [...(Array.isArray(list) ? list : [])].sort((a, b) => (b?.primary ? 1 : 0) - (a?.primary ? 1 : 0) || collator.compare(name(a), name(b)));
}

export function elevationText(p) {
  const e = p.elevation;
  if (e && typeof e === 'object' && Number.isFinite(Number(e.value))) {
    const v = Number(e.value);
    if (e.unit === 0) return `${v} m / ${Math.round(v * 3.28084)} ft`;
    if (e.unit === 1) return `${v} ft / ${Math.round(v / 3.28084)} m`;
    return measureText(e);
  }
  if (e !== null && e !== undefined && e !== '' && typeof e !== 'object') return `${e}${p.elevationUnit ? ` ${p.elevationUnit}` : ''}`;
  return '';
}

export function declinationText(v) {
  const n = Number(v);
  if (v === null || v === undefined || v === '' || !Number.isFinite(n)) return '';
  if (n === 0) return '0.0°';
  return `${Math.abs(n).toFixed(1)}°${n > 0 ? 'E' : 'W'}`;
}

const hhmm = (s) => String(s ?? '').slice(0, 5);

function dayValue(h) {
  const start = hhmm(h.startTime);
  const end = hhmm(h.endTime);
  const parts = [start === '00:00' && end === '00:00' ? 'H24' : [start, end].filter(Boolean).join(' - ')];
  if (h.byNotam) parts.push('NOTAM');
  if (h.sunrise) parts.push(t('airport.hours.sunrise'));
  if (h.sunset) parts.push(t('airport.hours.sunset'));
  if (h.publicHolidaysExcluded) parts.push(t('airport.hours.noHolidays'));
  return parts.filter(Boolean).join(' · ');
}

// Lignes des horaires : [{ label, value }], jours consécutifs de même valeur regroupés.
export function operatingHoursRows(hours) {
  const list = Array.isArray(hours?.operatingHours) ? hours.operatingHours : [];
  if (!list.length) return [];
  const names = t('airport.inspector.days').split(',');
  const dayName = (i) => names[i] ?? `J${i}`;
  const rows = list.map((h) => ({ day: Number(h.dayOfWeek), value: dayValue(h) })).sort((a, b) => a.day - b.day);
  if (rows.length === 7 && rows.every((r) => r.value === 'H24')) return [{ label: t('airport.hours.everyDay'), value: 'H24' }];
  const out = [];
  for (const r of rows) {
    const prev = out[out.length - 1];
    if (prev && prev.value === r.value && prev.lastDay === r.day - 1) {
      prev.lastDay = r.day;
      continue;
    }
    out.push({ firstDay: r.day, lastDay: r.day, value: r.value });
  }
  return out.map((g) => ({ label: g.firstDay === g.lastDay ? dayName(g.firstDay) : `${dayName(g.firstDay)} – ${dayName(g.lastDay)}`, value: g.value }));
}

export function updatedAtText(v, locale) {
  const d = new Date(v);
  if (v === null || v === undefined || v === '' || Number.isNaN(d.getTime())) return String(v ?? '');
  return d.toLocaleString(locale, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
}

export function utcTimeText(date) {
  if (!(date instanceof Date) || Number.isNaN(date.getTime())) return '—';
  return `${String(date.getUTCHours()).padStart(2, '0')}:${String(date.getUTCMinutes()).padStart(2, '0')} Z`;
}
