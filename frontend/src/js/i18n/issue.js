// Famille « issue » : panneau de signalement.
export const fr = {
  'issue.title': 'REPORT ISSUE GITHUB',
  'issue.kind': 'Type',
  'issue.bug': 'Bug',
  'issue.evolution': 'Évolution',
  'issue.summary': 'Titre',
  'issue.summary.placeholder': 'Résumé court',
  'issue.description': 'Description',
  'issue.description.placeholder': 'Décris le problème, le résultat attendu ou l’amélioration souhaitée',
  'issue.screenshot': 'Joindre une capture de la fenêtre',
  'issue.context': 'Contexte automatique',
  'issue.refresh': 'Rafraîchir',
  'issue.send': 'SEND',
};

export const en = {
  'issue.title': 'REPORT GITHUB ISSUE',
  'issue.kind': 'Type',
  'issue.bug': 'Bug',
  'issue.evolution': 'Enhancement',
  'issue.summary': 'Title',
  'issue.summary.placeholder': 'Short summary',
  'issue.description': 'Description',
  'issue.description.placeholder': 'Describe the problem, expected result or requested improvement',
  'issue.screenshot': 'Attach a window screenshot',
  'issue.context': 'Automatic context',
  'issue.refresh': 'Refresh',
  'issue.send': 'SEND',
};
