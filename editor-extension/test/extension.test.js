'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const Module = require('node:module');
const os = require('node:os');
const path = require('node:path');
const { test, before, after } = require('node:test');

// The extension's `require('vscode')` gets the stand-in.
const stubPath = path.join(__dirname, 'vscode_stub.js');
const resolve = Module._resolveFilename;
Module._resolveFilename = function (request, ...rest) {
  return request === 'vscode' ? stubPath : resolve.call(this, request, ...rest);
};
const vscode = require('vscode');
const { Reporter, defaultSignalFile } = require('../extension.js');

// The endpoint's side: every request as it arrived, answered like Zoved does.
class Endpoint {
  constructor() {
    this.requests = [];
    this.waiters = [];
    this.server = http.createServer((req, res) => {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        this.requests.push({ method: req.method, url: req.url, headers: req.headers, body: JSON.parse(body) });
        res.writeHead(200, { 'Content-Type': 'application/json', Connection: 'close' });
        res.end('{"status":"ok"}');
        this.waiters = this.waiters.filter((w) => !w());
      });
    });
  }
  listen() {
    return new Promise((done) => this.server.listen(0, '127.0.0.1', () => done(this.server.address().port)));
  }
  bodies() {
    return this.requests.map((r) => r.body);
  }
  // Resolves once `count` requests have arrived in all.
  waitFor(count, timeoutMs = 5000) {
    return new Promise((done, fail) => {
      const timer = setTimeout(() => fail(new Error(`only ${this.requests.length} of ${count} requests`)), timeoutMs);
      const check = () => {
        if (this.requests.length < count) return false;
        clearTimeout(timer);
        done(this.bodies());
        return true;
      };
      if (!check()) this.waiters.push(check);
    });
  }
  close() {
    return new Promise((done) => this.server.close(done));
  }
}

const host = { appName: 'Visual Studio Code', version: '1.95.0', platform: process.platform };
let tmp;
let endpoint;
let reporter;
let signalFile;
let project;
let other;

function writeFiles(root, files) {
  for (const file of files) {
    fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    fs.writeFileSync(path.join(root, file), '');
  }
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zoved-ext-'));
  project = path.join(tmp, 'project');
  other = path.join(tmp, 'other');
  writeFiles(project, ['src/UserService.ts', 'src/components/Card.tsx', 'main.go', 'node_modules/x/index.js']);
  writeFiles(other, ['README.md']);
  signalFile = path.join(tmp, 'data', 'com.zoved.radodar', 'context', 'signal.json');
  vscode.workspace.workspaceFolders = [vscode.test.folder(project, 0), vscode.test.folder(other, 1)];
  endpoint = new Endpoint();
  const port = await endpoint.listen();
  reporter = new Reporter({ port, signalFile });
});

after(async () => {
  reporter.dispose();
  await endpoint.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

test('the signal file lives in the data folder under the bundle id', () => {
  const saved = process.env.XDG_DATA_HOME;
  process.env.XDG_DATA_HOME = '/x/data';
  try {
    assert.equal(defaultSignalFile(), '/x/data/com.zoved.radodar/context/signal.json');
  } finally {
    if (saved === undefined) delete process.env.XDG_DATA_HOME;
    else process.env.XDG_DATA_HOME = saved;
  }
});

test('on start it posts each workspace, the active workspace and the focus', async () => {
  await reporter.start();
  const bodies = await endpoint.waitFor(4);
  for (const request of endpoint.requests) {
    assert.equal(request.method, 'POST');
    assert.equal(request.url, '/context');
    assert.match(request.headers['content-type'], /^application\/json/);
    assert.equal(request.headers.host, `127.0.0.1:${endpoint.server.address().port}`);
    assert.equal(request.headers.origin, undefined);
  }
  assert.deepEqual(bodies, [
    {
      type: 'workspace',
      data: { root: project, files: ['main.go', 'src/UserService.ts', 'src/components/Card.tsx'] },
      host,
    },
    { type: 'workspace', data: { root: other, files: ['README.md'] }, host },
    { type: 'activeWorkspace', data: { root: project }, host },
    { type: 'status', data: { focused: true }, host },
  ]);
});

test('focus changes post a status; a newly active folder posts a hint once', async () => {
  const start = endpoint.requests.length;
  vscode.test.setFocused(false);
  vscode.test.openFile(path.join(other, 'README.md'));
  vscode.test.openFile(path.join(other, 'README.md'));
  vscode.test.setFocused(true);
  const bodies = (await endpoint.waitFor(start + 3)).slice(start);
  await new Promise((done) => setTimeout(done, 100));
  assert.equal(endpoint.requests.length, start + 3);
  assert.deepEqual(bodies, [
    { type: 'status', data: { focused: false }, host },
    { type: 'activeWorkspace', data: { root: other }, host },
    { type: 'status', data: { focused: true }, host },
  ]);
});

test('a new resync signal posts everything again; the same signal does not', async () => {
  const start = endpoint.requests.length;
  writeFiles(project, ['src/NewFile.ts']);
  const write = (ts) => {
    const temp = `${signalFile}.tmp`;
    fs.writeFileSync(temp, JSON.stringify({ event: 'resync', ts }));
    fs.renameSync(temp, signalFile);
  };
  write(1765939200000);
  const bodies = (await endpoint.waitFor(start + 4)).slice(start);
  assert.deepEqual(
    bodies.map((b) => b.type),
    ['workspace', 'workspace', 'activeWorkspace', 'status'],
  );
  assert.ok(bodies[0].data.files.includes('src/NewFile.ts'));

  // Touching the file with the same stamp is no new signal.
  write(1765939200000);
  await new Promise((done) => setTimeout(done, 600));
  assert.equal(endpoint.requests.length, start + 4);
});

test('a large workspace is cut to what the endpoint takes', async () => {
  const files = Array.from({ length: 15000 }, (_, i) => `src/deep/folder/name/file_${i}.ts`);
  const saved = vscode.workspace.findFiles;
  const big = path.join(tmp, 'big');
  vscode.workspace.findFiles = async (pattern, exclude, max) =>
    files.slice(0, max).map((f) => ({ fsPath: path.join(big, f) }));
  try {
    const start = endpoint.requests.length;
    await reporter.sendWorkspace(vscode.test.folder(big));
    const [body] = (await endpoint.waitFor(start + 1)).slice(start);
    assert.equal(body.data.files.length, 10000);
    assert.equal(body.data.files[0], 'src/deep/folder/name/file_0.ts');
  } finally {
    vscode.workspace.findFiles = saved;
  }
});

test('a missing endpoint is not an error', async () => {
  const quiet = new Reporter({ port: 1, signalFile });
  await quiet.sendStatus(true);
  quiet.dispose();
});
