// Schéma d'URL « pmtiles » de MapLibre, enregistré une seule fois pour toute la page : le fond
// OACI et les couches météo partagent le même objet protocole (cache des en-têtes et répertoires
// d'archives par URL). Les bibliothèques sont lues sur l'objet global (scripts classiques).

let registered = false;
let protocol = null;

function libraries() {
  const lib = globalThis.pmtiles;
  if (!lib || typeof lib.Protocol !== 'function') throw new Error('Bibliothèque PMTiles indisponible');
  const gl = globalThis.maplibregl;
  if (!gl || typeof gl.addProtocol !== 'function') throw new Error('MapLibre GL indisponible');
  return { lib, gl };
}

// Gestionnaire du schéma : une tuile raster absente de l'archive échoue en 404, ce qui fait
// afficher la tuile parente par la carte sans erreur visible ; le reste passe tel quel.
function pmtilesRequestHandler(proto) {
  return async (params, abortController) => {
    const response = await proto.tile(params, abortController);
    if (response && response.data === null) {
      const err = new Error(`Tuile PMTiles absente : ${params.url}`);
      err.status = 404;
      throw err;
    }
    return response;
  };
}

function register(lib, gl) {
  protocol = new lib.Protocol();
  gl.addProtocol('pmtiles', pmtilesRequestHandler(protocol));
  registered = true;
  return protocol;
}

export function ensurePmtilesProtocol() {
  if (registered && protocol) return protocol;
  const { lib, gl } = libraries();
  return register(lib, gl);
}

// Nouvel objet protocole, caches vides : une archive locale remplacée peut garder son URL.
export function resetPmtilesProtocol() {
  const { lib, gl } = libraries();
  if (registered && typeof gl.removeProtocol === 'function') gl.removeProtocol('pmtiles');
  registered = false;
  protocol = null;
  return register(lib, gl);
}
