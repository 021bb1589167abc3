// Files and links dragged anywhere over the main window: an overlay says what a drop does, and
// the drop goes to the add flow as the add dialog's would (files uploaded to the client, links
// added as magnets). A drop that an element of the page took for itself is left alone.

import { type DropPlan, planDrop } from '../events/drop-plan';
import { kPageTexts } from '../i18n/en';

export interface DropPorts {
  dropFiles: (files: File[]) => Promise<unknown>;
  addLink(value: string, kind: number): Promise<unknown>;
  // nothing in the drop could be added
  nothingToAdd(): void;
  // whether drops add torrents now (the main window, not the console)
  accepts(): boolean;
}

const kCarried = ['Files', 'text/uri-list', 'text/plain'];

function carriesSomething(event: DragEvent): boolean {
  const types = Array.from(event.dataTransfer?.types ?? []);
  return types.some((type) => kCarried.includes(type));
}

export function installDropZone(ports: DropPorts, root: Document = document): HTMLElement {
  const overlay = root.createElement('div');
  overlay.className = 'drop-overlay';
  overlay.hidden = true;
  overlay.setAttribute('aria-hidden', 'true');
  const label = root.createElement('div');
  label.className = 'drop-overlay-label';
  label.textContent = kPageTexts.dropHere;
  overlay.append(label);
  root.body.append(overlay);

  // enter and leave come for every element crossed: the overlay goes when the count is back
  let depth = 0;
  const hide = () => {
    depth = 0;
    overlay.hidden = true;
  };
  root.addEventListener('dragenter', (event) => {
    if (ports.accepts() && carriesSomething(event)) {
      depth += 1;
      overlay.hidden = false;
    }
  });
  root.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) {
      overlay.hidden = true;
    }
  });
  root.addEventListener('dragend', hide);
  root.addEventListener('dragover', (event) => {
    if (!event.defaultPrevented && ports.accepts() && carriesSomething(event)) {
      event.preventDefault(); // without it the browser would not let anything be dropped
      if (event.dataTransfer) {
        event.dataTransfer.dropEffect = 'copy';
      }
    }
  });
  root.addEventListener('drop', (event) => {
    hide();
    const transfer = event.dataTransfer;
    if (event.defaultPrevented || transfer === null || !ports.accepts()) {
      return;
    }
    event.preventDefault(); // the browser would open it in place of the page
    const text = transfer.getData('text/uri-list') || transfer.getData('text/plain');
    void take(ports, planDrop(Array.from(transfer.files), text));
  });
  return overlay;
}

async function take(ports: DropPorts, plan: DropPlan<File>): Promise<void> {
  if (plan.files.length === 0 && plan.links.length === 0) {
    ports.nothingToAdd();
    return;
  }
  try {
    if (plan.files.length > 0) {
      await ports.dropFiles(plan.files);
    }
    for (const link of plan.links) {
      await ports.addLink(link.value, link.kind);
    }
  } catch (error) {
    console.error('velmora: the drop could not be added', error);
  }
}
