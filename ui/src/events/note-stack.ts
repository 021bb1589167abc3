// The notes the page shows and how long each stays, apart from the page so that it runs under
// node:test.

export type NoteLevel = 'error' | 'warning' | 'info' | 'success';

// A button on the note (the completed torrent's folder); the note goes once it ran.
export interface NoteAction {
  label: string;
  run: () => void;
}

export interface NoteInput {
  level: NoteLevel;
  title: string;
  detail: string;
  action?: NoteAction;
}

export interface Note extends NoteInput {
  id: number;
  count: number;
  // when it goes, in the clock's milliseconds; Infinity while held
  until: number;
}

export const kNoteSeconds = 6;
export const kMostNotes = 5;

export class NoteStack {
  private list: Note[] = [];
  private nextId = 1;
  private readonly held = new Set<number>();

  constructor(
    private readonly lifeMs: () => number,
    private readonly now: () => number = Date.now,
  ) {}

  get notes(): readonly Note[] {
    return this.list;
  }

  // Newest last; the oldest go once more than kMostNotes are shown.
  add(input: NoteInput): Note {
    const until = this.now() + this.lifeMs();
    const same = this.list.find(
      (note) =>
        note.level === input.level && note.title === input.title && note.detail === input.detail,
    );
    if (same !== undefined) {
      // the newest's action is the one that fits what is on disk now
      const bumped: Note = {
        ...same,
        ...(input.action === undefined ? {} : { action: input.action }),
        count: same.count + 1,
        until: this.held.has(same.id) ? Infinity : until,
      };
      this.list = [...this.list.filter((note) => note !== same), bumped];
      return bumped;
    }
    const note: Note = { ...input, id: this.nextId++, count: 1, until };
    this.list = [...this.list, note].slice(-kMostNotes);
    return note;
  }

  dismiss(id: number): void {
    this.held.delete(id);
    this.list = this.list.filter((note) => note.id !== id);
  }

  // A held note stays until let go, then gets its full time again.
  hold(id: number, held: boolean): void {
    if (held) {
      this.held.add(id);
    } else {
      this.held.delete(id);
    }
    const until = held ? Infinity : this.now() + this.lifeMs();
    this.list = this.list.map((note) => (note.id === id ? { ...note, until } : note));
  }

  // Drops the notes whose time is up; the time until the next one goes (Infinity for none).
  expire(): number {
    const now = this.now();
    this.list = this.list.filter((note) => note.until > now);
    return Math.min(Infinity, ...this.list.map((note) => note.until - now));
  }
}
