// Annotations de la navigation : textes, rectangles, droites et notes NAV (fréquence, altitude de
// sécurité, point de report). Ce module câble les objets (annotationItems), la sélection et sa
// barre de propriétés (annotationSelection, annotationPropsBar), le formulaire des notes NAV
// (annotationNavForm), les outils et leurs gestes (annotationTools) et la barre d'outils
// (annotationToolbar). Les couleurs et tailles passent validées par les propriétés de style ;
// les textes n'entrent dans la page que comme texte.
import { state } from '../state.js';
import { latLng } from '../map/geometry.js';
import { stopMapEvent } from '../map/MapEvents.js';
import { NAV_NOTE_TYPES } from './annotationModel.js';
import {
  addAnnotationItem, addNavAnnotation, annotationsChanged, deleteAnnotationItem, ensureAnnotationGroup, getAnnotations,
  replaceAllAnnotations, replaceAnnotationData, setAnnotationBinder, setAnnotationGroupVisible,
} from './annotationItems.js';
import {
  deselectAnnotation, selectAnnotation, selectedAnnotation, setSelectionActions, startAnnotationDrag,
} from './annotationSelection.js';
import { openNavForm } from './annotationNavForm.js';
import { chooseTool, currentAnnotationTool, endToolAfterUse, setToolHooks } from './annotationTools.js';
import { buildToolbar, openToolbar, refreshToolButtons, refreshToolbarTitles } from './annotationToolbar.js';

export { NAV_ANNOTATIONS_STORAGE_KEY } from './annotationToolbar.js';
export { getAnnotations, addNavAnnotation, chooseTool };

let initialised = false;

const offCurrentTool = () => {
  const tool = currentAnnotationTool();
  if (tool) chooseTool(tool);
};

// Formulaire NAV : création à une position, ou modification d'une note (resélectionnée après).
function openNavFormFor(position, item = null) {
  openNavForm(position, item, {
    onSave: (next, edited) => {
      if (edited) {
        replaceAnnotationData(edited, next);
        selectAnnotation(edited, { force: true });
      } else {
        addAnnotationItem(next);
      }
      annotationsChanged();
    },
    onClose: () => endToolAfterUse('nav'),
  });
}

// Gestes d'un objet dessiné : clic (supprimer avec l'outil de suppression, sélectionner sans
// outil), double-clic (formulaire d'une note NAV), appui (glisser).
function bindItem(item) {
  const obj = item.object;
  obj.on('click', (e) => {
    stopMapEvent(e);
    const tool = currentAnnotationTool();
    if (tool === 'del') {
      deleteAnnotationItem(item);
      return;
    }
    if (!tool) selectAnnotation(item);
  });
  obj.on('dblclick', (e) => {
    stopMapEvent(e);
    if (NAV_NOTE_TYPES.includes(item.data.type)) openNavFormFor(latLng(item.data), item);
  });
  obj.on('mousedown', (e) => {
    if (currentAnnotationTool() || e.originalEvent?.button !== 0) return;
    if (item.data.type === 'arrow') return;
    // Un rectangle s'attrape une fois sélectionné ; un texte ou une note à tout moment.
    if (item.data.type === 'rect' && selectedAnnotation() !== item) return;
    startAnnotationDrag(e, item, 'body');
  });
}

setAnnotationBinder(bindItem, (item) => {
  if (selectedAnnotation() === item) deselectAnnotation();
});
setSelectionActions({
  onEdit: (item) => openNavFormFor(latLng(item.data), item),
  onDelete: (item) => deleteAnnotationItem(item),
});
setToolHooks({
  onToolChanged: (tool) => {
    refreshToolButtons(tool);
    if (tool) openToolbar(true);
  },
  openNavFormAt: (position) => openNavFormFor(position),
});

export function loadAnnotations(list = []) {
  deselectAnnotation();
  replaceAllAnnotations(list);
}

export function setAnnotationsVisible(visible) {
  if (!visible) deselectAnnotation();
  setAnnotationGroupVisible(visible);
}

export function initAnnotations() {
  if (initialised || typeof document === 'undefined') return;
  initialised = true;
  ensureAnnotationGroup();
  buildToolbar({ onTool: chooseTool, onClosed: offCurrentTool });
  document.addEventListener('keydown', (ev) => {
    const inInput = ev.target?.tagName === 'INPUT' || ev.target?.tagName === 'TEXTAREA';
    const selected = selectedAnnotation();
    if (ev.key === 'Escape' && !inInput) {
      // Touche prise (le panneau de fond reste ouvert) quand un outil ou une sélection l'attendait.
      if (currentAnnotationTool() || selected) ev.preventDefault();
      offCurrentTool();
      deselectAnnotation();
    } else if (ev.key === 'Delete' && selected && !inInput) {
      ev.preventDefault();
      deleteAnnotationItem(selected);
    }
  });
  document.addEventListener('skarvel:language-changed', refreshToolbarTitles);
  state.map?.on('click', (e) => {
    if (!currentAnnotationTool() && selectedAnnotation() && !e.originalEvent?.defaultPrevented) deselectAnnotation();
  });
}
