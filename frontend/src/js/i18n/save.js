// Famille « save » : panneau des plans de vol.
export const fr = {
  'save.panel.title': 'PLANS DE VOL',
  'save.name.placeholder': 'Nom du plan de vol',
  'save.active.label': 'PLAN ACTIF',
  'save.open.label': 'AUTRES PLANS',
  'save.import.title': 'Importer des plans de vol (.json)',
  'save.import.label': 'IMPORTER',
  'save.exportActive': 'EXPORTER',
  'save.exportActive.title': 'Exporter le plan de vol actif',
  'save.dirty': 'non enregistré',
};

export const en = {
  'save.panel.title': 'FLIGHT PLANS',
  'save.name.placeholder': 'Flight plan name',
  'save.active.label': 'ACTIVE PLAN',
  'save.open.label': 'OTHER PLANS',
  'save.import.title': 'Import flight plans (.json)',
  'save.import.label': 'IMPORT',
  'save.exportActive': 'EXPORT',
  'save.exportActive.title': 'Export the active flight plan',
  'save.dirty': 'not saved',
};
