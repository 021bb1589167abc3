// Where the client's resources are: every address begins with "/<token>/".

// The part of a page's path before "app/": "/<token>/" for the client's pages. The token thus
// reaches no other server, as a cookie would (a browser sends a host's cookies to all its
// ports), and relative addresses carry it without help.
export function baseOf(pathname: string): string {
  const at = pathname.indexOf('/app/');
  return at >= 0 ? pathname.slice(0, at + 1) : '/';
}

// The address of one of the client's resources ("api/store/log", "app/x.htm") below `base`.
export function addressIn(base: string, path: unknown): string {
  return base + String(path).replace(/^\/+/, '');
}
