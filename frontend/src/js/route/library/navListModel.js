// Contenu des lignes de la bibliothèque des navigations, sans page : date et heure, avion,
// durée (calcul intégré de l'avion de la navigation, mémorisé par révision), tri et filtre.
import { isPlainObject } from '../../utils/object.js';
import { two } from '../../utils/format.js';
import { navigationPerformance } from '../../aircraft/AircraftPerformance.js';
import { createRouteTiming } from '../RouteTiming.js';
import { foldAccentsAndCase, navDateMs, storedVerticalPlan, validRoutePoints } from './navDocument.js';

export function navDateParts(doc, locale) {
  const ms = navDateMs(doc);
  if (!ms) return { date: '', time: '' };
  const d = new Date(ms);
  return { date: d.toLocaleDateString(locale), time: `${two(d.getHours())}:${two(d.getMinutes())}` };
}

// Copie d'avion embarquée par les anciens documents, lue seulement pour l'affichage.
function legacyAircraft(doc) {
  const a = doc?.aircraft;
  return isPlainObject(a) && ((typeof a.name === 'string' && a.name) || Number(a.groundSpeedKt) > 0) ? a : null;
}

// lookup : { profileById(id), summaryById(id), selectedSpeedKt() } du magasin des avions.
export function navAircraftName(doc, lookup) {
  const summary = typeof doc.aircraftId === 'string' ? lookup.summaryById(doc.aircraftId) : null;
  if (summary) return summary.name;
  const legacy = legacyAircraft(doc);
  return legacy && typeof legacy.name === 'string' ? legacy.name : '';
}

// Temps intégré de la route du document pour un avion (96 pas, sans vent).
export function integratedMinutes(doc, aircraft, distanceNm) {
  const perf = navigationPerformance(aircraft);
  const vp = storedVerticalPlan(doc.verticalPlan);
  const timing = createRouteTiming({
    aircraft,
    routePoints: validRoutePoints(doc.points),
    verticalPlan: { climbRateFpm: perf.climbRateFpm, descentRateFpm: perf.descentRateFpm, ...vp },
    useForecastWind: false,
    windSamples: null,
  });
  return timing.segment(0, distanceNm).segMin;
}

// Révision de ce qui fait la durée : le document (sa date change à chaque écriture de sa route)
// et l'avion (sa date de modification, ou la copie embarquée elle-même).
function revisionKey(doc, aircraft, distanceNm) {
  const aircraftRevision = aircraft === legacyAircraft(doc)
    ? JSON.stringify(aircraft)
    : `${aircraft.id ?? ''}@${aircraft.updatedAt ?? ''}`;
  return `${doc.date ?? ''}|${distanceNm}|${aircraftRevision}`;
}

// Durées mémorisées par navigation : un dessin de la liste ne recalcule que les navigations dont
// la route ou l'avion a changé depuis le dessin précédent.
export function createNavDurationCache(compute = integratedMinutes) {
  const entries = new Map();
  return {
    minutes(doc, aircraft, distanceNm) {
      const key = revisionKey(doc, aircraft, distanceNm);
      const id = String(doc.id ?? '');
      const hit = entries.get(id);
      if (hit && hit.key === key) return hit.minutes;
      const minutes = compute(doc, aircraft, distanceNm);
      entries.set(id, { key, minutes });
      return minutes;
    },
    // Oublie les navigations qui ne sont plus listées.
    retain(ids) {
      const keep = new Set(ids);
      for (const id of entries.keys()) if (!keep.has(id)) entries.delete(id);
    },
    get size() { return entries.size; },
  };
}

// Durée affichée : le calcul intégré de l'avion de la navigation, sinon distance ÷ vitesse.
export function navMinutes(doc, distanceNm, lookup, cache) {
  const aircraft = (typeof doc.aircraftId === 'string' && lookup.profileById(doc.aircraftId)) || legacyAircraft(doc);
  if (aircraft) return cache ? cache.minutes(doc, aircraft, distanceNm) : integratedMinutes(doc, aircraft, distanceNm);
  const summary = typeof doc.aircraftId === 'string' ? lookup.summaryById(doc.aircraftId) : null;
  const speed = summary?.groundSpeedKt > 0 ? summary.groundSpeedKt : lookup.selectedSpeedKt();
  return speed > 0 ? (distanceNm / speed) * 60 : 0;
}

// Les autres navigations (hors courante), les plus récentes d'abord, filtrées par le texte replié
// du nom, de l'avion et de la date.
export function otherNavRows(list, currentIndex, { query = '', aircraftName = () => '', dateText = () => '' } = {}) {
  const others = list
    .map((doc, index) => ({ doc, index }))
    .filter(({ index }) => index !== currentIndex)
    .sort((a, b) => (navDateMs(b.doc) || -Infinity) - (navDateMs(a.doc) || -Infinity));
  const folded = foldAccentsAndCase(query).trim();
  const shown = folded
    ? others.filter(({ doc }) => foldAccentsAndCase([doc.name ?? '', aircraftName(doc), dateText(doc)].join(' ')).includes(folded))
    : others;
  return { others, shown };
}
