// The signed application header of the desktop program:
// "MURVEL-APP:" platform ":" version ":" hex(HMAC-SHA256(secret, code:platform:version)).
import crypto from 'node:crypto';

export function sign(secret, code, platform, version) {
  return crypto.createHmac('sha256', Buffer.from(secret, 'utf8')).update(`${code}:${platform}:${version}`, 'utf8').digest('hex');
}

// {present, verified, platform, version}; `verified` is null when the
// service has no secret to check with.
export function checkHeader(secret, code, header) {
  if (typeof header !== 'string') return { present: false, verified: false, platform: null, version: null };
  // Platform and version may hold ":" themselves; the signed message joins
  // them the same way, so the text between the prefix and the last ":" is
  // signed as it stands.
  const m = /^MURVEL-APP:((.*?):(.*)):([0-9a-f]{64})$/.exec(header);
  if (!m) return { present: true, verified: false, platform: null, version: null };
  const [, middle, platform, version, hex] = m;
  if (!secret) return { present: true, verified: null, platform, version };
  const want = crypto.createHmac('sha256', Buffer.from(secret, 'utf8')).update(`${code}:${middle}`, 'utf8').digest();
  const got = Buffer.from(hex, 'hex');
  return { present: true, verified: crypto.timingSafeEqual(want, got), platform, version };
}
