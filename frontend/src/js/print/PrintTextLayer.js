// Couche de texte invisible d'une page rendue en image dans un PDF (carte imprimée, pages carte
// du kneeboard).

// Couche de texte invisible sur l'image de la page : chaque étiquette posée à sa place et à sa
// largeur, pour chercher un nom dans le PDF (et relire la page imprimée). Les textes viennent de
// la page en pixels imprimés (300 DPI).
export function addPrintTextLayer(doc, texts) {
  if (!Array.isArray(texts) || !texts.length) return;
  const k = 25.4 / 300;
  // face incorporée quand le document l'a (noms hors WinAnsi cherchables), Helvetica sinon
  doc.setFont(doc.__kbFamily && doc.__kbFamily !== 'courier' ? doc.__kbFamily : 'helvetica', 'normal');
  for (const tx of texts) {
    const text = String(tx.text ?? '').replace(/\s+/g, ' ').trim();
    if (!text) continue;
    const wMm = (tx.x1 - tx.x0) * k;
    const hMm = (tx.y1 - tx.y0) * k;
    if (!(wMm > 0) || !(hMm > 0)) continue;
    const sizePt = Math.max(1, Math.min(hMm, 6) * 72 / 25.4);
    doc.setFontSize(sizePt);
    const natural = doc.getTextWidth(text);
    if (!(natural > 0)) continue;
    try {
      doc.text(text, tx.x0 * k, tx.y1 * k - hMm * 0.2, { renderingMode: 'invisible', horizontalScale: wMm / natural });
    } catch (err) {
      console.warn('[Print] couche de texte', err);
    }
  }
}
