'use strict';
// Reports the open workspace to Zoved's loopback endpoint: the file list of
// each workspace folder and the files created, renamed or deleted since,
// which folder is active, and whether this window has focus. Zoved starts
// with an empty index on every launch and writes its signal file when its
// endpoint is up; a change of that file means "send everything again".
//
// Every request carries the secret Zoved writes for each launch to a file in
// its runtime folder that only the user can read; the endpoint refuses any
// request without it, so other local programs cannot feed it file names.

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const vscode = require('vscode');

const BUNDLE_ID = 'com.zoved.radodar';
const DEFAULT_PORT = 8765;
// The endpoint takes 10,000 paths and reads at most 2 MiB of one request.
const MAX_FILES = 10000;
const MAX_BODY_BYTES = 2 * 1024 * 1024 - 4096;
const EXCLUDE = '**/{.git,node_modules,.hg,.svn}/**';
const EXCLUDED_FOLDERS = new Set(['.git', 'node_modules', '.hg', '.svn']);
const SIGNAL_DEBOUNCE_MS = 150;
// File events arrive in bursts (a checkout, a build): one report per burst.
const FILE_EVENTS_DEBOUNCE_MS = 300;
// Zoved forgets a focus it has not heard of for a few minutes.
const STATUS_REFRESH_MS = 60 * 1000;
const TOKEN_HEADER = 'X-Zoved-Context-Token';

function xdgFolder(variable, underHome) {
  const value = process.env[variable];
  return value && path.isAbsolute(value) ? value : path.join(os.homedir(), ...underHome);
}

function defaultSignalFile() {
  return path.join(xdgFolder('XDG_DATA_HOME', ['.local', 'share']), BUNDLE_ID, 'context', 'signal.json');
}

// Zoved's runtime folder, as Zoved names it: under $XDG_RUNTIME_DIR, else
// under its cache folder.
function defaultTokenFile() {
  const runtime = process.env.XDG_RUNTIME_DIR;
  const folder =
    runtime && path.isAbsolute(runtime)
      ? path.join(runtime, BUNDLE_ID)
      : path.join(xdgFolder('XDG_CACHE_HOME', ['.cache']), BUNDLE_ID, 'run');
  return path.join(folder, 'context-token');
}

// The current launch's secret, or undefined while Zoved is not running.
function readToken(file) {
  try {
    const token = fs.readFileSync(file, 'utf8').trim();
    return token || undefined;
  } catch {
    return undefined;
  }
}

function isExcluded(relative) {
  return relative.split('/').some((part) => EXCLUDED_FOLDERS.has(part));
}

function hostInfo() {
  return {
    appName: String(vscode.env.appName || 'Visual Studio Code'),
    version: String(vscode.version || ''),
    platform: process.platform,
  };
}

function readSignalStamp(file) {
  try {
    const signal = JSON.parse(fs.readFileSync(file, 'utf8'));
    return signal && signal.event === 'resync' ? signal.ts : undefined;
  } catch {
    return undefined;
  }
}

// The body of one workspace post, cut so that it stays under the endpoint's
// read limit. `removed` (paths gone since the last report) is left out when
// empty.
function workspaceBody(root, files, host, removed = []) {
  let kept = files.slice(0, MAX_FILES);
  let gone = removed.slice(0, MAX_FILES);
  for (;;) {
    const data = gone.length ? { root, files: kept, removed: gone } : { root, files: kept };
    const body = JSON.stringify({ type: 'workspace', data, host });
    if (Buffer.byteLength(body) <= MAX_BODY_BYTES || (kept.length === 0 && gone.length === 0)) return body;
    kept = kept.slice(0, Math.floor(kept.length * 0.9));
    gone = gone.slice(0, Math.floor(gone.length * 0.9));
  }
}

class Reporter {
  constructor(options = {}) {
    this.port = options.port || DEFAULT_PORT;
    this.signalFile = options.signalFile || defaultSignalFile();
    this.tokenFile = options.tokenFile || defaultTokenFile();
    this.statusRefreshMs = options.statusRefreshMs || STATUS_REFRESH_MS;
    this.fileEventsDebounceMs = options.fileEventsDebounceMs || FILE_EVENTS_DEBOUNCE_MS;
    this.queue = Promise.resolve();
    this.disposables = [];
    this.lastActiveRoot = undefined;
    this.signalStamp = undefined;
    this.signalTimer = undefined;
    this.watcher = undefined;
    this.statusTimer = undefined;
    this.fileEventsTimer = undefined;
    // Per workspace folder: relative paths created and gone since the last report.
    this.pendingChanges = new Map();
    this.focused = false;
    this.disposed = false;
  }

  // One request per connection, in the order they were asked for.
  post(payload) {
    const body = typeof payload === 'string' ? payload : JSON.stringify(payload);
    this.queue = this.queue.then(() => this.send(body)).catch(() => {});
    return this.queue;
  }

  send(body) {
    // Read for every request: each launch of Zoved writes a new one.
    const token = readToken(this.tokenFile);
    // Without it Zoved is not running (or cannot be trusted to be): nothing to tell.
    if (!token) return Promise.resolve();
    return new Promise((resolve) => {
      const request = http.request(
        {
          host: '127.0.0.1',
          port: this.port,
          path: '/context',
          method: 'POST',
          agent: false,
          headers: {
            'Content-Type': 'application/json',
            'Content-Length': Buffer.byteLength(body),
            Connection: 'close',
            [TOKEN_HEADER]: token,
          },
          timeout: 5000,
        },
        (response) => {
          response.resume();
          response.on('end', resolve);
          response.on('error', resolve);
        },
      );
      // Zoved not running is the normal case: nothing to report.
      request.on('error', resolve);
      request.on('timeout', () => request.destroy());
      request.end(body);
    });
  }

  folders() {
    return vscode.workspace.workspaceFolders || [];
  }

  activeRoot() {
    const editor = vscode.window.activeTextEditor;
    if (editor && editor.document && editor.document.uri) {
      const folder = vscode.workspace.getWorkspaceFolder(editor.document.uri);
      if (folder) return folder.uri.fsPath;
    }
    const folders = this.folders();
    return folders.length ? folders[0].uri.fsPath : undefined;
  }

  async sendWorkspace(folder) {
    const pattern = new vscode.RelativePattern(folder, '**/*');
    const uris = await vscode.workspace.findFiles(pattern, EXCLUDE, MAX_FILES);
    const root = folder.uri.fsPath;
    const files = uris
      .map((uri) => path.relative(root, uri.fsPath).split(path.sep).join('/'))
      .filter((relative) => relative && !relative.startsWith('..'));
    return this.post(workspaceBody(root, files, hostInfo()));
  }

  sendActiveWorkspace(force) {
    const root = this.activeRoot();
    if (!root || (!force && root === this.lastActiveRoot)) return this.queue;
    this.lastActiveRoot = root;
    return this.post({ type: 'activeWorkspace', data: { root }, host: hostInfo() });
  }

  sendStatus(focused) {
    this.focused = Boolean(focused);
    // While focused, repeat the report so that Zoved's focus does not expire.
    clearInterval(this.statusTimer);
    this.statusTimer = undefined;
    if (this.focused && !this.disposed) {
      this.statusTimer = setInterval(() => this.post(this.statusBody()), this.statusRefreshMs);
      if (this.statusTimer.unref) this.statusTimer.unref();
    }
    return this.post(this.statusBody());
  }

  statusBody() {
    return { type: 'status', data: { focused: this.focused }, host: hostInfo() };
  }

  // The folder holding `fsPath` and the path relative to it, or undefined
  // outside every folder and in the folders never indexed.
  locate(fsPath) {
    for (const folder of this.folders()) {
      const relative = path.relative(folder.uri.fsPath, fsPath).split(path.sep).join('/');
      if (!relative || relative.startsWith('..') || path.isAbsolute(relative)) continue;
      return isExcluded(relative) ? undefined : { folder, relative };
    }
    return undefined;
  }

  fileEvent(uri, created) {
    const place = uri && uri.fsPath ? this.locate(uri.fsPath) : undefined;
    if (!place) return;
    const root = place.folder.uri.fsPath;
    if (!this.pendingChanges.has(root)) {
      this.pendingChanges.set(root, { folder: place.folder, created: new Set(), removed: new Set() });
    }
    const change = this.pendingChanges.get(root);
    if (created) change.created.add(place.relative);
    else change.removed.add(place.relative);
    clearTimeout(this.fileEventsTimer);
    this.fileEventsTimer = setTimeout(() => this.flushFileEvents(), this.fileEventsDebounceMs);
  }

  // One report per folder: what is gone, then what exists now of what was
  // created (a created folder with the files under it). A rename arrives as
  // its old name gone and its new name created.
  async flushFileEvents() {
    const changes = [...this.pendingChanges.values()];
    this.pendingChanges.clear();
    for (const { folder, created, removed } of changes) {
      const root = folder.uri.fsPath;
      const files = new Set();
      for (const relative of created) {
        const full = path.join(root, relative);
        let status;
        try {
          status = fs.statSync(full);
        } catch {
          removed.add(relative);  // created, then gone again before this report
          continue;
        }
        removed.delete(relative);
        if (!status.isDirectory()) {
          files.add(relative);
          continue;
        }
        const uris = await vscode.workspace.findFiles(
          new vscode.RelativePattern(vscode.Uri.file(full), '**/*'),
          EXCLUDE,
          MAX_FILES,
        );
        for (const uri of uris) {
          const inner = path.relative(root, uri.fsPath).split(path.sep).join('/');
          if (inner && !inner.startsWith('..') && !isExcluded(inner)) files.add(inner);
        }
      }
      if (files.size || removed.size) this.post(workspaceBody(root, [...files], hostInfo(), [...removed]));
    }
    return this.queue;
  }

  watchFiles() {
    if (!vscode.workspace.createFileSystemWatcher) return;
    // Created and deleted only: a change of content renames nothing.
    const watcher = vscode.workspace.createFileSystemWatcher('**/*', false, true, false);
    this.disposables.push(
      watcher,
      watcher.onDidCreate((uri) => this.fileEvent(uri, true)),
      watcher.onDidDelete((uri) => this.fileEvent(uri, false)),
    );
  }

  async resync() {
    for (const folder of this.folders()) await this.sendWorkspace(folder);
    await this.sendActiveWorkspace(true);
    const state = vscode.window.state;
    return this.sendStatus(state ? state.focused : true);
  }

  watchSignal() {
    const folder = path.dirname(this.signalFile);
    const name = path.basename(this.signalFile);
    this.signalStamp = readSignalStamp(this.signalFile);
    try {
      fs.mkdirSync(folder, { recursive: true });
      // The folder, not the file: Zoved replaces the file atomically.
      this.watcher = fs.watch(folder, (event, changed) => {
        if (changed && changed.toString() !== name) return;
        clearTimeout(this.signalTimer);
        this.signalTimer = setTimeout(() => this.signalChanged(), SIGNAL_DEBOUNCE_MS);
      });
      this.watcher.on('error', () => {});
    } catch {
      this.watcher = undefined;
    }
  }

  signalChanged() {
    const stamp = readSignalStamp(this.signalFile);
    if (stamp === undefined || stamp === this.signalStamp) return;
    this.signalStamp = stamp;
    this.resync();
  }

  start() {
    this.disposables.push(
      vscode.window.onDidChangeWindowState((state) => {
        this.sendStatus(state.focused);
        if (state.focused) this.sendActiveWorkspace(false);
      }),
      vscode.window.onDidChangeActiveTextEditor(() => this.sendActiveWorkspace(false)),
      vscode.workspace.onDidChangeWorkspaceFolders((change) => {
        for (const folder of change.added || []) this.sendWorkspace(folder);
        this.sendActiveWorkspace(false);
      }),
    );
    this.watchSignal();
    this.watchFiles();
    return this.resync();
  }

  // The window closing or the extension going away: this window no longer
  // has focus. Resolves once that report is out (or could not go).
  dispose() {
    if (this.disposed) return this.queue;
    this.disposed = true;
    clearTimeout(this.signalTimer);
    clearTimeout(this.fileEventsTimer);
    clearInterval(this.statusTimer);
    if (this.watcher) this.watcher.close();
    for (const disposable of this.disposables) disposable.dispose();
    this.disposables = [];
    return this.sendStatus(false);
  }
}

let reporter;

function activate(context) {
  reporter = new Reporter();
  context.subscriptions.push({ dispose: () => reporter && reporter.dispose() });
  reporter.start();
}

// The editor waits for the returned promise, so the last report goes out.
function deactivate() {
  const last = reporter ? reporter.dispose() : undefined;
  reporter = undefined;
  return last;
}

module.exports = { activate, deactivate, Reporter, defaultSignalFile, defaultTokenFile, TOKEN_HEADER };
