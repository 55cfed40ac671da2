// Sessions: JWT-shaped access tokens (unsigned; the pages only read `exp`)
// and one-time refresh tokens that rotate on every renewal.
import crypto from 'node:crypto';

const b64url = (value) => Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)).toString('base64url');

export function accessToken({ sub, username, linkCode, lifetime, now = Date.now() }) {
  const claims = { sub, username, linkCode, iat: Math.floor(now / 1000), exp: Math.floor(now / 1000) + lifetime, jti: crypto.randomUUID() };
  return `${b64url({ alg: 'none', typ: 'JWT' })}.${b64url(claims)}.${crypto.randomBytes(16).toString('base64url')}`;
}

export function readClaims(token) {
  try {
    return JSON.parse(Buffer.from(String(token).split('.')[1], 'base64url').toString('utf8'));
  } catch {
    return null;
  }
}

export class Sessions {
  constructor({ lifetime = 3600 } = {}) {
    this.lifetime = lifetime;
    this.refresh = new Map(); // refresh token -> user
    this.access = new Map(); // access token -> user
    this.spent = new Set();
    this.revoked = new Set();
  }

  // Issues a new pair for a user ({userId, username, linkCode}).
  issue(user) {
    const access = accessToken({ sub: user.userId, username: user.username, linkCode: user.linkCode, lifetime: this.lifetime });
    const refresh = `rt-${crypto.randomBytes(18).toString('base64url')}`;
    this.access.set(access, user);
    this.refresh.set(refresh, user);
    return { accessToken: access, refreshToken: refresh, expireInSeconds: this.lifetime, userId: user.userId, username: user.username };
  }

  // A refresh token is good once: the answer carries a new pair and the
  // spent one is refused from then on.
  rotate(refreshToken) {
    const user = this.refresh.get(refreshToken);
    if (!user) return null;
    this.refresh.delete(refreshToken);
    this.spent.add(refreshToken);
    return this.issue(user);
  }

  // Adds a refresh token a test or the demonstration data names itself.
  seedRefresh(refreshToken, user) {
    this.refresh.set(refreshToken, user);
  }

  userOf(access) {
    if (!access || this.revoked.has(access)) return null;
    const user = this.access.get(access);
    if (user) return user;
    // A token made elsewhere (a test's own) is accepted while it has not run out.
    const claims = readClaims(access);
    if (claims && typeof claims.exp === 'number' && claims.exp * 1000 > Date.now()) {
      return { userId: String(claims.sub ?? 'user'), username: String(claims.username ?? 'user'), linkCode: claims.linkCode };
    }
    return null;
  }

  revoke(access) {
    if (access) this.revoked.add(access);
  }
}
