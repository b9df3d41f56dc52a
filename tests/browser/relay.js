// A stand-in for the application on loopback: kel's agent dials in at /ws, a browser page
// connects at /term, and the relay passes terminal frames between the two. It also serves
// the page and xterm.js. Every frame is kept (in order, with its direction) so a trial can
// check what went over the wire, not only what the page drew.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const { WebSocketServer } = require('ws');

const modules = path.join(__dirname, 'node_modules');
const files = {
  '/': [path.join(__dirname, 'page.html'), 'text/html'],
  '/xterm.js': [path.join(modules, '@xterm/xterm/lib/xterm.js'), 'text/javascript'],
  '/xterm.css': [path.join(modules, '@xterm/xterm/css/xterm.css'), 'text/css'],
  '/addon-fit.js': [path.join(modules, '@xterm/addon-fit/lib/addon-fit.js'), 'text/javascript'],
};

function startRelay({ port = 0, log = () => {} } = {}) {
  const frames = []; // {dir: 'agent->app' | 'app->agent', frame}
  const pages = new Map(); // session_id -> page socket
  let agent = null;
  let onAgentReady;
  const agentReady = new Promise((resolve) => (onAgentReady = resolve));

  const server = http.createServer((req, res) => {
    const file = files[new URL(req.url, 'http://x').pathname];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': file[1] });
    fs.createReadStream(file[0]).pipe(res);
  });

  const agentWss = new WebSocketServer({ noServer: true });
  const pageWss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const where = new URL(req.url, 'http://x').pathname;
    const wss = where === '/ws' ? agentWss : where === '/term' ? pageWss : null;
    if (!wss) {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws));
  });

  const toAgent = (frame) => {
    frames.push({ dir: 'app->agent', frame });
    if (agent) agent.send(JSON.stringify(frame));
  };

  agentWss.on('connection', (ws) => {
    agent = ws;
    ws.on('message', (data) => {
      let frame;
      try {
        frame = JSON.parse(data.toString());
      } catch {
        log(`agent sent a message that is not JSON: ${data}`);
        return;
      }
      frames.push({ dir: 'agent->app', frame });
      if (frame.type === 'handshake') {
        log(`agent "${frame.name}" identified itself`);
        toAgent({ type: 'handshake_ack', agent_id: 'browser-trial-agent' });
        onAgentReady(frame);
        return;
      }
      const page = pages.get(frame.session_id);
      if (page && (frame.type === 'terminal_output' || frame.type === 'terminal_exit')) {
        page.send(JSON.stringify(frame));
      }
    });
    ws.on('close', () => {
      log('agent disconnected');
      if (agent === ws) agent = null;
    });
  });

  // The page speaks the agent's own frames; the relay only learns which session is whose.
  pageWss.on('connection', (ws) => {
    const owned = new Set();
    ws.on('message', (data) => {
      let frame;
      try {
        frame = JSON.parse(data.toString());
      } catch {
        return;
      }
      if (typeof frame.session_id === 'string') {
        owned.add(frame.session_id);
        pages.set(frame.session_id, ws);
      }
      toAgent(frame);
    });
    // A closed tab should not leave a shell behind on the host.
    ws.on('close', () => {
      for (const id of owned) {
        if (pages.get(id) === ws) {
          pages.delete(id);
          toAgent({ type: 'terminal_stop', session_id: id });
        }
      }
    });
  });

  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}`;
      resolve({
        url,
        agentURL: `${url}/ws`,
        frames,
        agentReady,
        close: () =>
          new Promise((done) => {
            for (const ws of [...agentWss.clients, ...pageWss.clients]) ws.terminate();
            server.close(done);
          }),
      });
    });
  });
}

module.exports = { startRelay };

// By hand: `node relay.js [port]`, then `kel connect <agent URL> --foreground` and open the page.
if (require.main === module) {
  startRelay({ port: Number(process.argv[2] || 0), log: console.log }).then((relay) => {
    console.log(`page:  ${relay.url}/`);
    console.log(`agent: kel connect ${relay.agentURL} --token any --foreground`);
  });
}
