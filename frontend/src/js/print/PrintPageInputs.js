// Ce que la page imprimée emprunte à la carte, à la route et au plan vertical : constructeurs
// d'étiquettes de la carte, style et cartouches de la route, minutage, repères du plan vertical.
import { state } from '../state.js';
import { distNM } from '../utils/geo.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import { printRouteStyle } from './PrintSymbolSizes.js';

// Étiquette d'aérodrome de plus en plus courte : la ligne altitude · fréquence · piste tombe
// d'abord, puis le nom ; doublons écartés.
export function aptVariants(d) {
  const out = [d, { ...d, elev: '', freq: '', rwyHm: '' }, { ...d, name: '', elev: '', freq: '', rwyHm: '' }];
  const key = (x) => [x.code, x.name, x.elev, x.freq, x.rwyHm].map((v) => String(v ?? '')).join('|');
  return out.filter((x, i) => out.findIndex((y) => key(y) === key(x)) === i && (x.code || x.name));
}

// Constructeurs d'étiquettes de la carte, partagés avec l'impression.
export async function layerBuilders() {
  const [theme, labels, cards, aspLabels, overlay, clusters, obsMod, actMod] = await Promise.all([
    loadOptionalModule('map/OaciTheme.js'),
    loadOptionalModule('map/AirportLabelCards.js'),
    loadOptionalModule('map/AirspacePressCards.js'),
    loadOptionalModule('map/AirspaceLabels.js'),
    loadOptionalModule('map/VectorOverlayManager.js'),
    loadOptionalModule('map/ObstacleClusters.js'),
    loadOptionalModule('map/ObstacleIcons.js'),
    loadOptionalModule('map/ActivityZones.js'),
  ]);
  return {
    pressCards: cards?.getAirspacePressCardsForPrint ?? overlay?.getAirspacePressCardsForPrint ?? null,
    builders: {
      getFilterCategory: theme?.getFilterCategory,
      groupAirspaceStacks: theme?.groupAirspaceStacks,
      buildAspLabelCanvas: theme?.buildAspLabelCanvas,
      aspLabelWidthPx: theme?.aspLabelWidthPx,
      geoCenter: theme?.geoCenter,
      aspLabelPlacements: aspLabels?.computeAspLabelPlacements
        ? ({ features, projectFn, scale }) => aspLabels.computeAspLabelPlacements({
          features, projectFn, scale, aspFilters: state.aspFilters ?? {}, getFilterCategoryFn: theme?.getFilterCategory ?? (() => ''),
        })
        : null,
      restrictedBands: overlay?.buildRestrictedBandsForPrint ?? null,
      aptLabelCanvas: labels?.buildAptCanvas && theme?.buildAirportLabelData
        ? (props) => labels.buildAptCanvas(theme.buildAirportLabelData(props)) : null,
      // complète, sans la ligne altitude · fréquence · piste, puis l'indicatif seul
      aptLabelVariants: labels?.buildAptCanvas && theme?.buildAirportLabelData
        ? (props) => aptVariants(theme.buildAirportLabelData(props)).map((d) => ({
          canvas: labels.buildAptCanvas(d), text: [d.code, d.name].filter((x) => x).join(' '),
        })) : null,
      navCard: labels?.buildNavCardData
        ? (props) => {
          const card = labels.buildNavCardData(props);
          const size = labels.navCardUnscaledSize(card);
          return { canvas: labels.buildNavCanvas(card, theme?.BLUE ?? 'rgb(36,67,132)'), width: size.width, height: size.height };
        }
        : null,
      // carte complète, puis le cadre seul (sans la ligne du nom)
      navCardVariants: labels?.buildNavCardData
        ? (props) => {
          const card = labels.buildNavCardData(props);
          const cards = card.showName ? [card, { ...card, showName: false, nameText: '' }] : [card];
          return cards.map((c) => {
            const size = labels.navCardUnscaledSize(c);
            return {
              canvas: labels.buildNavCanvas(c, theme?.BLUE ?? 'rgb(36,67,132)'), width: size.width, height: size.height, text: [c.nameText, c.boxed].filter((x) => x).join(' '),
            };
          });
        }
        : null,
      rppLabelCanvas: labels?.buildRppCanvas ?? null,
      obstacles: clusters?.clusterObstacles ? {
        cluster: clusters.clusterObstacles,
        label: clusters.obstacleClusterLabel,
        radiusMm: clusters.OBSTACLE_CLUSTER_RADIUS_MM,
        isVisible: obsMod?.obstacleIsVisible,
        isWind: obsMod?.isWindTurbineObstacle,
      } : null,
      activities: actMod ? { activityOf: actMod.activityOf, reference: actMod.activityReference, icons: actMod.ACTIVITY_ICONS } : null,
    },
  };
}

export async function routeHelpers() {
  const rr = await loadOptionalModule('route/RouteRenderer.js');
  const timingMod = await loadOptionalModule('route/RouteTiming.js');
  let timing = null;
  try {
    timing = timingMod?.createRouteTiming?.() ?? null;
  } catch (err) {
    console.warn('[Print] minutage indisponible', err);
  }
  return {
    style: printRouteStyle(rr?.getRStyle?.() ?? {}),
    headingText: rr?.routeHeadingForCap ? (tb, pos) => rr.routeHeadingForCap(tb, pos).text : null,
    capImage: rr?.buildCapCanvas ? (st) => rr.buildCapCanvas('', st) : null,
    timing,
  };
}

// Repères du plan vertical : profil construit de la longueur de route, du plan, de la vitesse
// sol saisie (120 kt à défaut) et de l'avion choisi.
export async function verticalPlanMarkers(points) {
  const plan = state.verticalPlan;
  if (!Array.isArray(plan?.constraints) || plan.constraints.length < 2 || points.length < 2) return [];
  const [vp, ctxMod] = await Promise.all([loadOptionalModule('profile/VerticalPlan.js'), loadOptionalModule('profile/profileContext.js')]);
  if (!vp?.buildVerticalPlanProfile) return [];
  let total = 0;
  for (let i = 0; i + 1 < points.length; i++) total += distNM(points[i], points[i + 1]);
  if (!(total > 0)) return [];
  const gsField = Number(document.getElementById('gs')?.value);
  const gs = gsField > 0 ? gsField : 120;
  let aircraft = null;
  try {
    aircraft = ctxMod?.selectedAircraft?.() ?? null;
  } catch {
    aircraft = null;
  }
  try {
    return vp.buildVerticalPlanProfile(total, vp.normalizeVerticalPlan ? vp.normalizeVerticalPlan(plan) : plan, gs, aircraft)?.markers ?? [];
  } catch (err) {
    console.warn('[Print] plan vertical', err);
    return [];
  }
}
