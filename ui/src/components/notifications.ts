// In-page notifications: a stack of short notes in a corner of the window, read out by screen
// readers (an aria-live region), each gone after "Seconds to show notifications" or when
// dismissed. A note that repeats one still shown counts up on it rather than stacking a copy;
// pointing at a note or focusing it holds its time. Notes never take the focus: their buttons
// are reached with Tab like any other, and Escape on a note dismisses it.
//
// The notes are the notice center's (services/notify.ts); show() is a way in for code that
// holds the element, and goes through the same rules.

import { html, LitElement, nothing, type TemplateResult } from 'lit';
import { keyed } from 'lit/directives/keyed.js';
import type { Note, NoteLevel } from '../events/note-stack';
import { kPageTexts } from '../i18n/en';
import type { Notice, NoticeCenter } from '../services/notices';
import { notify } from '../services/notify';

const kIcons: Record<NoteLevel, string> = {
  error: '⨯',
  warning: '!',
  info: 'i',
  success: '✓',
};

export class VelmoraNotifications extends LitElement {
  center: NoticeCenter | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  // each note's bar run (id:until) and its length in ms
  private readonly runs = new Map<string, number>();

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

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    clearTimeout(this.timer);
  }

  show(notice: Notice): void {
    notify(notice);
  }

  get notes(): readonly Note[] {
    return this.center?.stack.notes ?? [];
  }

  // The notes changed: drops the ones whose time is up and waits for the next to go.
  refresh(): void {
    clearTimeout(this.timer);
    const next = this.center?.stack.expire() ?? Infinity;
    if (next !== Infinity) {
      this.timer = setTimeout(() => this.refresh(), next + 20);
    }
    this.requestUpdate();
  }

  private dismiss(id: number): void {
    this.center?.dismiss(id);
  }

  private hold(id: number, held: boolean): void {
    this.center?.stack.hold(id, held);
    this.refresh();
  }

  // The bar runs down over the note's time; a held note's bar stands full, and a new run (a
  // repeat, a release) starts it again.
  private renderTimer(note: Note): unknown {
    const held = note.until === Infinity;
    const run = `${note.id}:${note.until}`;
    // the time left when the run began: drawing again must not shorten a running bar
    const ms = this.runs.get(run) ?? (held ? 0 : Math.max(0, note.until - Date.now()));
    this.runs.set(run, ms);
    return keyed(
      run,
      html`<span
        class="note-timer ${held ? 'note-timer-held' : ''}"
        aria-hidden="true"
        style="animation-duration: ${ms}ms"
      ></span>`,
    );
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
    const action = note.action;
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
        ${
          action === undefined
            ? nothing
            : html`<span class="note-actions"
                ><button
                  type="button"
                  class="note-action"
                  aria-label="${action.label}: ${note.detail || note.title}"
                  @click=${() => {
                    action.run();
                    this.dismiss(note.id);
                  }}
                >
                  ${action.label}
                </button></span
              >`
        }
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
      ${this.renderTimer(note)}
    </div>`;
  }

  // Errors are announced at once (role=alert); the rest wait for the reader to be idle.
  protected override render(): TemplateResult {
    const notes = this.notes;
    const current = new Set(notes.map((note) => `${note.id}:${note.until}`));
    for (const run of this.runs.keys()) {
      if (!current.has(run)) {
        this.runs.delete(run);
      }
    }
    const urgent = notes.filter((note) => note.level === 'error');
    const calm = notes.filter((note) => note.level !== 'error');
    return html`${
        notes.length > 1
          ? html`<button
              type="button"
              class="notes-dismiss-all"
              @click=${() => this.center?.dismissAll()}
            >
              ${kPageTexts.dismissAll}
            </button>`
          : nothing
      }
      <div class="note-list" role="alert" aria-live="assertive">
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
