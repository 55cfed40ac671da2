#!/usr/bin/env node
// The local chat service: stands in for the real service in the tests and
// is the default service of a freshly built program. Loopback only.
//
//   node service/server.mjs [--port 7100] [--custom-port 0] [--secret S]
//                           [--secret-file F] [--test-control] [--token-lifetime 3600]
//                           [--no-frame-streams] [--no-frame-reports]
//
// Once both listeners are up it prints one JSON line to standard output:
// {"ready":true,"main":"http://127.0.0.1:P","custom":"http://127.0.0.1:Q"}.
import http from 'node:http';
import fs from 'node:fs';

import { createService } from './lib/app.mjs';

const HOST = '127.0.0.1';
const USAGE = `usage: server.mjs [--port N] [--custom-port N] [--secret TEXT | --secret-file FILE]
                 [--test-control] [--token-lifetime SECONDS] [--no-frame-streams] [--no-frame-reports]
  --port            main listener (default 7100; 0 picks a free port)
  --custom-port     second listener, playing a custom domain (default 0: a free port)
  --secret          application secret that signed chat addresses are checked with
                    (also read from the environment variable TV_APP_SECRET)
  --secret-file     read the secret from a file (keeps it off the command line)
  --test-control    turn on the test control under /__control/ and /__frame/
  --token-lifetime  lifetime of issued access tokens in seconds (default 3600)
  --no-frame-streams  under test control, the pages open no command stream
                    (they still report what they receive and their load)
  --no-frame-reports  under test control, the pages report only their load,
                    not every message they receive`;

export function parseArgs(argv, env = {}) {
  const options = { port: 7100, customPort: 0, secret: env.TV_APP_SECRET ?? '', testControl: false, tokenLifetime: 3600, frameStreams: true, frameReports: true };
  const port = (value, name) => {
    const n = Number(value);
    if (!Number.isInteger(n) || n < 0 || n > 65535) throw new Error(`${name} takes a port number from 0 to 65535, not ${JSON.stringify(value)}`);
    return n;
  };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      i += 1;
      return argv[i];
    };
    switch (arg) {
      case '--port': options.port = port(value(), arg); break;
      case '--custom-port': options.customPort = port(value(), arg); break;
      case '--secret': options.secret = value(); break;
      case '--secret-file': options.secret = fs.readFileSync(value(), 'utf8').replace(/\r?\n$/, ''); break;
      case '--test-control': options.testControl = true; break;
      case '--no-frame-streams': options.frameStreams = false; break;
      case '--no-frame-reports': options.frameReports = false; break;
      case '--token-lifetime': {
        const n = Number(value());
        if (!Number.isInteger(n) || n < 1) throw new Error('--token-lifetime takes a whole number of seconds above 0');
        options.tokenLifetime = n;
        break;
      }
      case '-h': case '--help': options.help = true; break;
      default: throw new Error(`unknown argument ${JSON.stringify(arg)}`);
    }
  }
  return options;
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

// Starts both listeners; resolves with {main, custom, service, close}.
export async function startServer(options) {
  const service = createService(options);
  const servers = ['main', 'custom'].map((listener) => {
    const server = http.createServer((req, res) => service.handle(req, res, listener));
    // Event streams of the frames stay open; keep-alive sockets must not
    // hold up a stop.
    server.keepAliveTimeout = 5000;
    return server;
  });
  const mainPort = await listen(servers[0], options.port);
  let customPort;
  try {
    customPort = await listen(servers[1], options.customPort);
  } catch (err) {
    servers[0].close();
    throw err;
  }
  return {
    main: `http://${HOST}:${mainPort}`,
    custom: `http://${HOST}:${customPort}`,
    service,
    close: () => Promise.all(servers.map((s) => new Promise((resolve) => {
      s.close(resolve);
      s.closeAllConnections?.();
    }))),
  };
}

async function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2), process.env);
  } catch (err) {
    console.error(`[service] ${err.message}\n${USAGE}`);
    process.exit(2);
  }
  if (options.help) {
    console.log(USAGE);
    return;
  }
  let running;
  try {
    running = await startServer(options);
  } catch (err) {
    const taken = err.code === 'EADDRINUSE' ? ' (the port is taken: is another service already running there?)' : '';
    console.error(`[service] cannot listen on ${HOST}: ${err.message}${taken}`);
    process.exit(1);
  }
  console.log(JSON.stringify({ ready: true, main: running.main, custom: running.custom, testControl: options.testControl }));
  console.error(`[service] chat service on ${running.main} (custom domain ${running.custom})`
    + `${options.secret ? ', checking signatures' : ', no secret'}${options.testControl ? ', test control on' : ''}`);
  const stop = () => {
    running.close().then(() => process.exit(0));
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

if (import.meta.url === `file://${process.argv[1]}`) main();
