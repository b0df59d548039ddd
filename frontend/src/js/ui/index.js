// Ce que ui/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { attachAirfieldPicker, hasUnpickedText, pickedAirfield, setPickedAirfield } from './AirfieldPicker.js';
export { getAnnotations, loadAnnotations } from './AnnotationManager.js';
export { installIosAlertFallback, showAppAlert } from './AppAlert.js';
export { appPrompt, parseNumericInput } from './AppPrompt.js';
export { initDeclarativeActions } from './DeclarativeActions.js';
export { pushEscape } from './EscapeStack.js';
export { openHelpViewer } from './HelpViewer.js';
export { hideMapNotice, showMapNotice } from './MapNotice.js';
export { openMeteogramAt } from './MeteogramPanel.js';
export { markMobilePlatform } from './MobilePlatform.js';
export { initMobileUi, provideMobileFeatures } from './MobileUiManager.js';
export { getNativeWindow } from './NativeWindow.js';
export { notamCategoriesHtml, pibHeaderHtml } from './NotamRender.js';
export { makePanelDraggable } from './PanelDrag.js';
export { closeFlightLockedPanels, closePanel, togglePanel } from './PanelManager.js';
export { openRadialMenu } from './RadialMenu.js';
export { initSettingsPanel, registerSettingsSection } from './SettingsManager.js';
export { initSettingsMenu } from './SettingsMenu.js';
export { afterDisclaimerPainted, closeStartupScreen, prepareStartupScreen, revealStartupWindow, showStartupDisclaimer, startStartupProgress } from './StartupDisclaimerManager.js';
export { initTooltipRelease } from './TooltipRelease.js';
export { initUiScale, setUiScaleFlightMode } from './UiScale.js';
export { closeVacViewer, openSupAipViewer, openVacViewer, providePdfSaver } from './VacViewer.js';
export { initWeatherTimelineBar, renderWeatherTimelineBar } from './WeatherTimelineBar.js';
export { toggleWeatherView } from './WeatherViewManager.js';
export { initWindowControls } from './WindowControlsManager.js';
export { formatStartupTimingLine } from './startupPhases.js';
