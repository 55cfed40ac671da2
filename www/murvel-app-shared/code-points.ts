// Length limits on texts count Unicode code points, so a cut never leaves
// half of a surrogate pair behind.

export const ELLIPSIS = '…';

export function codePointLength(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

// The text when it has at most `max` code points; otherwise its first code
// points followed by `mark` so that the result, the mark counted as one
// code point per code point it has, is `max` long. A `max` that is not a
// finite number leaves the text whole; one below 0 counts as 0.
export function cutCodePoints(text: string, max: number, mark = ''): string {
  if (!Number.isFinite(max)) return text;
  const limit = Math.max(0, Math.floor(max));
  if (text.length <= limit) return text;   // UTF-16 length bounds the code-point count
  const points = Array.from(text);
  if (points.length <= limit) return text;
  const markLength = codePointLength(mark);
  if (markLength > limit) return points.slice(0, limit).join('');
  return points.slice(0, limit - markLength).join('') + mark;
}
