// Famille « print » : enregistrement des PDF, impression de la carte et kneeboard.
export const fr = {
  'pdf.stageError': 'Transfert du PDF impossible (HTTP {status})',
  'print.pages': 'PAGES :',
  'print.add': '＋ Ajouter',
  'print.generate': '▶ Générer PDF',
  'print.noPage': 'Ajoutez au moins une page.',
  'print.progress': 'Génération {current}/{total}…',
  'print.saving': 'Enregistrement…',
  'print.pageError': 'Erreur rendu page {id}: {error}',
  'print.saveError': 'Erreur lors de la sauvegarde : {error}',
};

export const en = {
  'pdf.stageError': 'PDF transfer failed (HTTP {status})',
  'print.pages': 'PAGES:',
  'print.add': '＋ Add',
  'print.generate': '▶ Generate PDF',
  'print.noPage': 'Add at least one page.',
  'print.progress': 'Generating {current}/{total}…',
  'print.saving': 'Saving…',
  'print.pageError': 'Page {id} render error: {error}',
  'print.saveError': 'Save failed: {error}',
};
