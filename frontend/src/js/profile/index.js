// Ce que profile/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { MAP_VP_ARROW_SCALE, MAP_VP_LABEL_FONT_PX, MAP_VP_LABEL_LINE_PX, VERTICAL_PLAN_ARROW_STYLE, isDepartureBocMarker, layoutVerticalPlanMapLabels, routePositionAtDistance, shouldRenderVerticalPlanMapMarker, verticalPlanMapArrowPoints, verticalPlanMapLabelText } from './VerticalPlanMapMarkers.js';
