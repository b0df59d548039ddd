// Réglages de construction des fichiers de navigation « SKARVEL_ENC_V1: » : phrase de passe
// (20 caractères ASCII), sel (15 octets ASCII) et nombre d'itérations PBKDF2-SHA-256.
// Ces valeurs sont les mêmes dans toutes les installations, pour qu'un fichier exporté sur l'une
// s'ouvre sur toutes les autres : les changer rend illisibles tous les fichiers déjà exportés.
// Le chiffrement protège l'intégrité du fichier (un fichier altéré est refusé), pas son secret :
// quiconque a le programme peut le déchiffrer.

export const NAV_FILE_HEADER = 'SKARVEL_ENC_V1:';
export const NAV_FILE_PASSPHRASE = 'Skarvel.NavFile/2024';
export const NAV_FILE_SALT = 'skarvel-nav-v1.';
export const NAV_FILE_PBKDF2_ITERATIONS = 100000;
export const NAV_FILE_IV_BYTES = 12;
export const NAV_FILE_TAG_BYTES = 16;
