// Pages PDF du kneeboard (A5 portrait, mm, Courier) dessinées en texte et traits vectoriels :
// datacard, fréquences radio, météo, NOTAM (et page d'erreur), zones traversées, page aérodrome.
// Noir sur blanc, grilles grises fines, peu d'aplats. Une sorte de page par module ; le document
// les appelle par leur sorte dans cette table.
import { drawDatacard } from './KneeboardDatacardPage.js';
import { drawFrequencyPages } from './KneeboardFrequencyPage.js';
import { drawWeatherPages } from './KneeboardWeatherPage.js';
import { drawNotamPages, drawNotamErrorPage } from './KneeboardNotamPage.js';
import { drawZoneActivityPages } from './KneeboardZonePage.js';
import { drawAerodromePage } from './KneeboardAerodromePage.js';

export const KNEEBOARD_PAGE_KINDS = Object.freeze({
  datacard: drawDatacard,
  frequencies: drawFrequencyPages,
  weather: drawWeatherPages,
  notam: drawNotamPages,
  notamError: drawNotamErrorPage,
  zoneActivity: drawZoneActivityPages,
  aerodrome: drawAerodromePage,
});

// Dessine une page (ou une suite de pages) de la sorte donnée ; rend ce que son module rend.
export function drawKneeboardPage(kind, doc, ...args) {
  const draw = KNEEBOARD_PAGE_KINDS[kind];
  if (!draw) throw new Error(`Sorte de page inconnue : ${kind}`);
  return draw(doc, ...args);
}
