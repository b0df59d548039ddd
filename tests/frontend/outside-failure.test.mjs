// Échecs des services extérieurs : sorte d'échec et statut → phrase, sans texte de transport.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  classifyFailure, failureSentence, failureReason, failureReasonOrOwn, reportFailure, responseFailure, FAILURE_SERVICES,
} from '../../frontend/src/js/utils/outsideFailure.js';

// Textes réels du client natif et des relais, tels qu'ils arrivent à la page.
const RAW = {
  vacOffline: '{"error":"SOFIA injoignable : connexion impossible à www.sia.aviation-civile.gouv.fr : Could not resolve host: www.sia.aviation-civile.gouv.fr"}',
  layerOffline: 'téléchargement fr_hot.geojson: connexion impossible à data.skarvel.fr : Could not resolve host: data.skarvel.fr',
  connectTimeout: 'SOFIA injoignable : délai de connexion dépassé (10 s) pour www.sia.aviation-civile.gouv.fr : Connection timed out after 10001 milliseconds',
  readTimeout: 'délai de lecture dépassé : rien reçu de aviationweather.gov pendant 30 s',
  totalTimeout: 'délai total dépassé pour nomads.ncep.noaa.gov : Operation timed out after 60000 milliseconds',
  tooLarge: 'réponse de lfxx.example trop volumineuse (plus de 67108864 octets)',
  cancelled: 'requête vers data.skarvel.fr annulée',
  cut: 'échange interrompu avec overpass-api.de : Recv failure: Connection reset by peer',
  redirect: 'trop de redirections depuis www.sia.aviation-civile.gouv.fr : Maximum (10) redirects followed',
  refused: 'protocole refusé pour tile.opentopomap.org (seuls http et https sont permis) : Protocol "ftp" not supported',
  other: 'échec de la requête vers tile.opentopomap.org : URL using bad/illegal format',
  weatherOffline: 'distribution météo injoignable: connexion impossible à data.skarvel.fr : Could not resolve host: data.skarvel.fr',
  httpText: 'Overpass (proxy) HTTP 429',
  supAipHttp: 'Liste des SUP AIP : HTTP 503 Service Unavailable',
};

describe('classifyFailure', () => {
  const cases = [
    ['relay 502, host unresolved (JSON body)', { status: 502, body: RAW.vacOffline }, 'connect', 502],
    ['IPC string, layer download offline', RAW.layerOffline, 'connect', null],
    ['connect time-out beats "injoignable"', RAW.connectTimeout, 'timeout', null],
    ['read time-out', RAW.readTimeout, 'timeout', null],
    ['total time-out', new Error(RAW.totalTimeout), 'timeout', null],
    ['body cap', RAW.tooLarge, 'tooLarge', null],
    ['cancelled', RAW.cancelled, 'cancelled', null],
    ['exchange cut', RAW.cut, 'protocol', null],
    ['too many redirects', RAW.redirect, 'protocol', null],
    ['refused protocol', RAW.refused, 'protocol', null],
    ['other client failure', RAW.other, 'other', null],
    ['weather distribution offline (Part text + client text)', RAW.weatherOffline, 'connect', null],
    ['account record {code, message}', { code: 'network', message: RAW.layerOffline }, 'connect', null],
    ['plain 404 from a relay', { status: 404, body: '' }, 'notFound', 404],
    ['504 without text', { status: 504, body: '' }, 'timeout', 504],
    ['500 without text', { status: 500, body: 'Internal Server Error' }, 'http', 500],
    ['502 with an upstream status text', { status: 502, body: 'HTTP 503 Service Unavailable' }, 'http', 502],
    ['status inside a text (no status field)', RAW.httpText, 'http', 429],
    ['status inside a Part text', RAW.supAipHttp, 'http', 503],
    ['fetch TypeError: local server gone', new TypeError('Failed to fetch'), 'local', null],
    ['WebKit fetch TypeError', new TypeError('Load failed'), 'local', null],
    ['abort', Object.assign(new Error('The operation was aborted.'), { name: 'AbortError' }), 'cancelled', null],
    ['unreadable JSON', new SyntaxError('Unexpected token < in JSON at position 0'), 'badAnswer', null],
    ['explicit kind from the native side', { kind: 'timeout', message: 'x' }, 'timeout', null],
    ['nothing known', 'quelque chose', 'other', null],
    ['null', null, 'other', null],
  ];
  for (const [name, input, kind, status] of cases) {
    test(name, () => assert.deepEqual(classifyFailure(input), { kind, status }));
  }
});

describe('failureSentence', () => {
  const cases = [
    ['vac', { status: 502, body: RAW.vacOffline }, 'Pas de réseau : carte VAC indisponible. Vérifiez la connexion puis réessayez.'],
    ['vac', { status: 404, body: '{"error":"Carte VAC LFZZ absente"}' }, 'Carte VAC introuvable pour cet aérodrome sur le site du SIA.'],
    ['vac', { status: 502, body: 'HTTP 500 Internal Server Error' }, 'Le service a répondu par une erreur : carte VAC indisponible. Réessayez plus tard.'],
    ['weather', RAW.weatherOffline, 'Prévisions météo indisponibles hors ligne : vérifiez la connexion puis réessayez.'],
    ['weather', RAW.totalTimeout, 'Le service ne répond pas : prévisions météo indisponibles. Réessayez plus tard.'],
    ['notam', RAW.connectTimeout, 'Le service ne répond pas : NOTAM indisponibles. Réessayez plus tard.'],
    ['notam', RAW.vacOffline, 'Pas de réseau : NOTAM indisponibles. Vérifiez la connexion puis réessayez.'],
    ['basemap', { status: 502, body: RAW.other.replace('échec de la requête', 'connexion impossible') }, 'Pas de réseau : tuiles du fond de carte indisponibles. Pour une carte hors ligne, installez un pays depuis « Cartes et données ».'],
    ['airfieldPlan', { status: 502, body: RAW.cut }, 'Échange interrompu avec le service : plan de l’aérodrome indisponible. Réessayez plus tard.'],
    ['airfieldPlan', RAW.httpText, 'Le service a répondu par une erreur : plan de l’aérodrome indisponible. Réessayez plus tard.'],
    ['layers', RAW.layerOffline, 'Pas de réseau : couches aéronautiques non téléchargées. Vérifiez la connexion puis relancez l’installation depuis « Cartes et données ».'],
    ['install', RAW.tooLarge, 'Réponse trop volumineuse : téléchargement des données impossible. Réessayez plus tard.'],
    ['install', RAW.cancelled, 'Demande annulée : téléchargement des données impossible.'],
    ['search', new TypeError('Failed to fetch'), 'Service local du programme injoignable : recherche d’adresses indisponible. Redémarrez le programme.'],
    ['supaip', new SyntaxError('bad'), 'Réponse illisible du service : SUP AIP indisponible. Réessayez plus tard.'],
    ['unknown-service', 'x', 'Échec de la demande : service indisponible. Réessayez plus tard.'],
  ];
  for (const [service, input, expected] of cases) {
    test(`${service}: ${expected}`, () => assert.equal(failureSentence(service, input), expected));
  }

  // Aucun morceau du transport (hôte, texte de curl, corps JSON, statut) n'atteint la page.
  test('no transport text in any sentence', () => {
    const forbidden = [/sia\.aviation|skarvel\.fr|noaa|overpass-api|opentopomap|lfxx/i, /could not|resolve|timed out|recv failure|milliseconds|redirects followed/i,
      /[{}"]/, /\bHTTP\b|\b\d{3}\b/, /injoignable/i];
    for (const service of FAILURE_SERVICES) {
      for (const raw of Object.values(RAW)) {
        for (const input of [raw, { status: 502, body: raw }, new Error(raw)]) {
          const sentence = failureSentence(service, input);
          for (const re of forbidden) assert.doesNotMatch(sentence, re, `${service} ← ${raw}`);
          assert.match(sentence, /^[A-ZÉ].*\.$/, 'une phrase : majuscule et point final');
        }
      }
    }
  });
});

describe('reportFailure and responseFailure', () => {
  test('the detail goes to the log, the sentence to the caller', () => {
    const lines = [];
    const sentence = reportFailure('vac', { status: 502, body: RAW.vacOffline }, { warn: (line) => lines.push(line) });
    assert.equal(sentence, 'Pas de réseau : carte VAC indisponible. Vérifiez la connexion puis réessayez.');
    assert.equal(lines.length, 1);
    assert.match(lines[0], /^\[vac\] échec connect \(HTTP 502\): SOFIA injoignable : connexion impossible à www\.sia/);
  });

  test('a response is read once, its body capped for the log', async () => {
    const res = new Response('x'.repeat(5000), { status: 502 });
    const failure = await responseFailure(res);
    assert.equal(failure.status, 502);
    assert.equal(failure.body.length, 2000);
    assert.deepEqual(classifyFailure(failure), { kind: 'http', status: 502 });
  });
});

describe('failureReason (inside a fixed text that names what is missing)', () => {
  const cases = [
    ['notam', RAW.vacOffline, 'pas de réseau. Vérifiez la connexion puis réessayez.'],
    ['metar', RAW.readTimeout, 'le service ne répond pas. Réessayez plus tard.'],
    ['layers', RAW.layerOffline, 'pas de réseau. Vérifiez la connexion puis relancez l’installation depuis « Cartes et données ».'],
    ['install', RAW.cancelled, 'demande annulée.'],
    ['notam', 'Réponse SIA illisible.', 'réponse illisible du service. Réessayez plus tard.'],
  ];
  for (const [service, input, expected] of cases) {
    test(`${service}: ${expected}`, () => assert.equal(failureReason(service, input), expected));
  }
});

describe('failureReasonOrOwn', () => {
  const quiet = { warn() {} };
  const http = (status, body) => Object.assign(new Error(`Overpass (proxy) HTTP ${status}`), { failure: { status, body } });
  const cases = [
    ['own text of the program stays', 'notam', new Error('Aucun code OACI fourni.'), {}, 'Aucun code OACI fourni.'],
    ['relay answer kept with the error', 'notam', Object.assign(new Error('SOFIA injoignable : x'), { failure: { status: 502, body: RAW.vacOffline } }), {}, 'pas de réseau. Vérifiez la connexion puis réessayez.'],
    ['IPC string of the native client', 'metar', RAW.readTimeout, {}, 'le service ne répond pas. Réessayez plus tard.'],
    ['Overpass relay 502, whole sentence', 'airfieldPlan', http(502, RAW.cut), { whole: true }, 'Échange interrompu avec le service : plan de l’aérodrome indisponible. Réessayez plus tard.'],
    ['Overpass relay 502 offline, whole sentence', 'airfieldPlan', http(502, 'connexion impossible à overpass-api.de : Could not resolve host'), { whole: true },
      'Pas de réseau : plan de l’aérodrome indisponible. Le plan revient avec le réseau.'],
    ['local server gone', 'airfieldPlan', new TypeError('Load failed'), { whole: true }, 'Service local du programme injoignable : plan de l’aérodrome indisponible. Redémarrez le programme.'],
    ['meteogram offline: the native client text of the weather fetch', 'weather', RAW.weatherOffline, {}, 'pas de réseau. Vérifiez la connexion puis réessayez.'],
    ['meteogram: own text of the program stays', 'weather', new Error('Aucune échéance météo lisible en ce point.'), {}, 'Aucune échéance météo lisible en ce point.'],
    ['profile weather offline, whole sentence', 'weather', new Error(RAW.weatherOffline), { whole: true }, 'Prévisions météo indisponibles hors ligne : vérifiez la connexion puis réessayez.'],
    ['SUP AIP of the route, status in the Part text', 'supaip', new Error(RAW.supAipHttp), {}, 'le service a répondu par une erreur. Réessayez plus tard.'],
  ];
  for (const [name, service, err, opts, expected] of cases) {
    test(name, () => assert.equal(failureReasonOrOwn(service, err, { ...opts, log: quiet }), expected));
  }
});
