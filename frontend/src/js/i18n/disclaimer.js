// Famille « disclaimer » : conditions d'utilisation affichées au démarrage.
export const fr = {
  'disclaimer.title': 'Conditions d’utilisation',
  'disclaimer.p1': 'Vous devez lire et accepter les conditions ci-dessous avant d’utiliser ce logiciel.',
  'disclaimer.p2':
    'Skarvel est un outil d’aide à la préparation des vols VFR. Il ne constitue pas une source officielle d’information aéronautique et ne remplace pas la documentation réglementaire, les briefings météo, les NOTAM, les cartes publiées, ni les décisions opérationnelles du pilote.',
  'disclaimer.p3':
    'Certaines données aéronautiques affichées proviennent d’openAIP. Conformément à l’avertissement openAIP, ces données ne sont pas certifiées, peuvent contenir des erreurs ou être incomplètes et ne doivent jamais être utilisées comme source primaire de navigation ou de planification de vol.',
  'disclaimer.p4':
    'Avant tout vol, le pilote doit vérifier l’ensemble des informations nécessaires dans la documentation officielle à jour du ou des pays survolés: AIP, SUP AIP, NOTAM, cartes aéronautiques, météo aéronautique, réglementation applicable et consignes des autorités compétentes.',
  'disclaimer.p5':
    'Le commandant de bord reste seul responsable de la préparation, de la conduite, de la sécurité et de la conformité réglementaire du vol.',
  'disclaimer.p6':
    'Ce logiciel ne doit pas être utilisé comme outil de navigation principal, notamment en conditions IMC, ni comme base unique pour une décision de vol.',
  'disclaimer.accept': 'J’accepte',
  'disclaimer.decline': 'Je refuse et quitte',
};

export const en = {
  'disclaimer.title': 'Terms of use',
  'disclaimer.p1': 'You must read and accept the terms below before using this software.',
  'disclaimer.p2':
    'Skarvel is a VFR flight preparation aid. It is not an official source of aeronautical information and does not replace regulatory documentation, weather briefings, NOTAMs, published charts, or the pilot’s operational decisions.',
  'disclaimer.p3':
    'Some displayed aeronautical data comes from openAIP. As stated by openAIP, this data is not certified, may contain errors or be incomplete, and must never be used as a primary source for navigation or flight planning.',
  'disclaimer.p4':
    'Before any flight, the pilot must verify all required information in the current official documentation for the countries flown over: AIP, SUP AIP, NOTAMs, aeronautical charts, aviation weather, applicable regulations and competent authority instructions.',
  'disclaimer.p5':
    'The pilot in command remains solely responsible for flight preparation, conduct, safety and regulatory compliance.',
  'disclaimer.p6':
    'This software must not be used as a primary navigation tool, especially in IMC, or as the sole basis for a flight decision.',
  'disclaimer.accept': 'I accept',
  'disclaimer.decline': 'I decline and quit',
};
