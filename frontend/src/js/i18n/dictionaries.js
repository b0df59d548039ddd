// Les deux dictionnaires, assemblés par famille de clés (une famille par fichier).
import * as account from './account.js';
import * as aircraft from './aircraft.js';
import * as annotation from './annotation.js';
import * as airport from './airport.js';
import * as airportRoles from './airportRoles.js';
import * as appUpdate from './appUpdate.js';
import * as data from './data.js';
import * as dataPanel from './dataPanel.js';
import * as dev from './dev.js';
import * as dialog from './dialog.js';
import * as disclaimer from './disclaimer.js';
import * as flight from './flight.js';
import * as help from './help.js';
import * as inspector from './inspector.js';
import * as issue from './issue.js';
import * as kneeboard from './kneeboard.js';
import * as map from './map.js';
import * as meteogram from './meteogram.js';
import * as metarDecode from './metarDecode.js';
import * as mobile from './mobile.js';
import * as outside from './outside.js';
import * as overlay from './overlay.js';
import * as print from './print.js';
import * as profile from './profile.js';
import * as prompt from './prompt.js';
import * as radial from './radial.js';
import * as route from './route.js';
import * as save from './save.js';
import * as search from './search.js';
import * as settings from './settings.js';
import * as sia from './sia.js';
import * as startup from './startup.js';
import * as toolbar from './toolbar.js';
import * as tracks from './tracks.js';
import * as trackProfile from './trackProfile.js';
import * as update from './update.js';
import * as waypoint from './waypoint.js';
import * as weather from './weather.js';
import * as weatherTool from './weatherTool.js';

const FAMILIES = [
  account,
  aircraft,
  airport,
  airportRoles,
  annotation,
  appUpdate,
  data,
  dataPanel,
  dev,
  dialog,
  disclaimer,
  flight,
  help,
  inspector,
  issue,
  kneeboard,
  map,
  metarDecode,
  meteogram,
  mobile,
  outside,
  overlay,
  print,
  profile,
  prompt,
  radial,
  route,
  save,
  search,
  settings,
  sia,
  startup,
  toolbar,
  tracks,
  trackProfile,
  update,
  waypoint,
  weather,
  weatherTool,
];

export const fr = Object.freeze(Object.assign({}, ...FAMILIES.map((f) => f.fr)));
export const en = Object.freeze(Object.assign({}, ...FAMILIES.map((f) => f.en)));
