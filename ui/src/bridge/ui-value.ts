// The values that travel between the pages and the client: JSON, with undefined sent as null.

export type UiValue = null | boolean | number | string | UiValue[] | { [key: string]: UiValue };
