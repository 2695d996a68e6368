// Serves the page files over loopback HTTP with the content security policy the window shell
// sends: the base policy with its script sources completed by the hashes of main.js (LF line
// ends) and of the inline script of index.html, computed from the files as the build does.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const PAGE_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');
export const BASE_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline';";

const CONTENT_TYPES = {
  '/index.html': 'text/html; charset=utf-8',
  '/main.js': 'text/javascript; charset=utf-8',
  '/styles.css': 'text/css; charset=utf-8',
};

export function scriptHash(text) {
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

export function withLfLineEnds(text) {
  return text.replaceAll('\r\n', '\n');
}

// The text of every script element without a src attribute, exactly as it stands between the
// tags.
export function inlineScripts(html) {
  const scripts = [];
  for (const match of html.matchAll(/<script(\s[^>]*)?>([\s\S]*?)<\/script\s*>/gi)) {
    if (!/\ssrc\s*=/i.test(match[1] ?? '')) {
      scripts.push(match[2]);
    }
  }
  return scripts;
}

export function readPageFiles() {
  const files = {};
  for (const path of Object.keys(CONTENT_TYPES)) {
    files[path] = readFileSync(join(PAGE_DIR, path.slice(1)), 'utf8');
  }
  return files;
}

// The hashes come from `hashedFiles`; `servedFiles` may differ from them, as a tampered page
// would.
export function pagePolicy(hashedFiles) {
  const hashes = [
    scriptHash(withLfLineEnds(hashedFiles['/main.js'])),
    ...inlineScripts(hashedFiles['/index.html']).map(scriptHash),
  ];
  return `${BASE_POLICY} script-src 'self' ${hashes.join(' ')};`;
}

export async function startPageServer({ servedFiles = readPageFiles(), hashedFiles = servedFiles } = {}) {
  const policy = pagePolicy(hashedFiles);
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://localhost').pathname;
    const name = path === '/' ? '/index.html' : path;
    if (name === '/favicon.ico') {
      response.writeHead(204).end();
      return;
    }
    if (name === '/blank') {
      // A document of the page's origin where the harness leaves the stand-in's settings.
      response.writeHead(200, { 'Content-Type': 'text/html' }).end('<!DOCTYPE html><title>blank</title>');
      return;
    }
    if (!(name in servedFiles)) {
      response.writeHead(404).end();
      return;
    }
    const headers = { 'Content-Type': CONTENT_TYPES[name], 'Cache-Control': 'no-store' };
    if (name.endsWith('.html')) {
      headers['Content-Security-Policy'] = policy;
    }
    response.writeHead(200, headers).end(servedFiles[name]);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    blankUrl: `http://127.0.0.1:${port}/blank`,
    policy,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
