// In-page notifications: a stack of short notes in a corner of the window, read out by screen
// readers (an aria-live region), each gone after a few seconds or when dismissed. A note that
// repeats one still shown counts up on it rather than stacking a copy; pointing at a note or
// focusing it holds its time.

import { html, LitElement, type TemplateResult } from 'lit';
import {
  kNoteSeconds,
  type Note,
  type NoteInput,
  type NoteLevel,
  NoteStack,
} from '../events/note-stack';
import { kPageTexts } from '../i18n/en';

const kIcons: Record<NoteLevel, string> = {
  error: '⨯',
  warning: '!',
  info: 'i',
  success: '✓',
};

export class VelmoraNotifications extends LitElement {
  // How long a note stays, in seconds (the user's setting where there is one).
  seconds = kNoteSeconds;
  private readonly stack = new NoteStack(() => Math.max(1, this.seconds) * 1000);
  private timer: ReturnType<typeof setTimeout> | undefined;

  // light DOM: the page's style sheet styles it
  protected override createRenderRoot(): HTMLElement {
    return this;
  }

  override connectedCallback(): void {
    super.connectedCallback();
    this.classList.add('notifications');
    this.setAttribute('role', 'region');
    this.setAttribute('aria-label', kPageTexts.notifications);
  }

  show(input: NoteInput): void {
    this.stack.add(input);
    this.changed();
  }

  get notes(): readonly Note[] {
    return this.stack.notes;
  }

  private changed(): void {
    clearTimeout(this.timer);
    const next = this.stack.expire();
    if (next !== Infinity) {
      this.timer = setTimeout(() => this.changed(), next + 20);
    }
    this.requestUpdate();
  }

  private dismiss(id: number): void {
    this.stack.dismiss(id);
    this.changed();
  }

  private hold(id: number, held: boolean): void {
    this.stack.hold(id, held);
    this.changed();
  }

  private renderNote(note: Note): TemplateResult {
    const hold = () => this.hold(note.id, true);
    const release = (event: Event) => {
      // moving between the note's own parts keeps it held
      const to = (event as FocusEvent).relatedTarget;
      if (!(to instanceof Node && (event.currentTarget as Node).contains(to))) {
        this.hold(note.id, false);
      }
    };
    return html`<div
      class="note note-${note.level}"
      data-note=${note.id}
      @mouseenter=${hold}
      @mouseleave=${release}
      @focusin=${hold}
      @focusout=${release}
      @keydown=${(event: KeyboardEvent) => {
        if (event.key === 'Escape') {
          event.stopPropagation(); // a dialog under it stays open
          this.dismiss(note.id);
        }
      }}
    >
      <span class="note-icon" aria-hidden="true">${kIcons[note.level]}</span>
      <div class="note-text">
        <strong class="note-title"
          ><span class="note-title-text">${note.title}</span>${
            note.count > 1 ? html` <span class="note-count">×${note.count}</span>` : ''
          }</strong
        >
        ${note.detail === '' ? '' : html`<span class="note-detail">${note.detail}</span>`}
      </div>
      <button
        type="button"
        class="note-dismiss"
        aria-label="${kPageTexts.dismiss}: ${note.title}"
        title=${kPageTexts.dismiss}
        @click=${() => this.dismiss(note.id)}
      >
        ×
      </button>
    </div>`;
  }

  // Errors are announced at once (role=alert); the rest wait for the reader to be idle.
  protected override render(): TemplateResult {
    const urgent = this.stack.notes.filter((note) => note.level === 'error');
    const calm = this.stack.notes.filter((note) => note.level !== 'error');
    return html`<div class="note-list" role="alert" aria-live="assertive">
        ${urgent.map((note) => this.renderNote(note))}
      </div>
      <div class="note-list" role="status" aria-live="polite">
        ${calm.map((note) => this.renderNote(note))}
      </div>`;
  }
}

customElements.define('velmora-notifications', VelmoraNotifications);

declare global {
  interface HTMLElementTagNameMap {
    'velmora-notifications': VelmoraNotifications;
  }
}
