#!/usr/bin/env node
// Stand-in for a Convex deployment on 127.0.0.1: the HTTP API (/api/query, /api/mutation,
// /api/action) and the site (/.well-known/*, HTTP actions such as /issues/report) of the
// functions in backend/convex, run under convex-test. Session tokens are verified as the
// platform does (RS256 against the deployment's key set, issuer = site URL, audience "convex")
// and refused with 401; a function that throws answers 560 with the error envelope.
// Test-only: GET /__mail lists the e-mails the console sender wrote (to, subject, code).
//
// Usage: node tests/backend_adaptor/server.mjs [--port N] [--mail-file PATH]
// (--mail-file: each e-mail is also appended to PATH as one JSON line)
// Prints "adaptor ready on http://127.0.0.1:N" once it listens.
import http from "node:http";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const backend = path.resolve(here, "../../backend");
const portArg = process.argv.indexOf("--port");
const port = portArg > 0 ? Number(process.argv[portArg + 1]) : 0;
const mailArg = process.argv.indexOf("--mail-file");
const mailFile = mailArg > 0 ? process.argv[mailArg + 1] : null;

const require = createRequire(path.join(backend, "package.json"));
const { createServer: createVite } = await import(pathToFileURL(require.resolve("vite")).href);

const server = http.createServer();
await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const vite = await createVite({
  root: backend,
  configFile: false,
  logLevel: "error",
  appType: "custom",
  server: { middlewareMode: true, hmr: false, watch: null },
  ssr: { noExternal: ["convex-test"] },
  optimizeDeps: { noDiscovery: true, include: [] },
});
const app = await vite.ssrLoadModule("/tests/adaptor_app.ts");
const deployment = await app.makeDeployment(base);
if (mailFile) {
  const fs = await import("node:fs");
  const push = deployment.mails.push.bind(deployment.mails);
  deployment.mails.push = (...mails) => {
    for (const m of mails) fs.appendFileSync(mailFile, JSON.stringify(m) + "\n");
    return push(...mails);
  };
}

// One request at a time, as the engine's transactions would appear to the client.
let queue = Promise.resolve();
const serial = (fn) => {
  const run = queue.then(fn, fn);
  queue = run.catch(() => {});
  return run;
};

function send(res, status, body, type = "application/json") {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  res.writeHead(status, { "Content-Type": type, "Content-Length": Buffer.byteLength(text) });
  res.end(text);
}

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks);
}

async function handle(req, res) {
  const url = new URL(req.url, base);
  const ip = req.socket.remoteAddress ?? null;
  const auth = req.headers.authorization ?? "";
  let subject = null;
  if (auth.startsWith("Bearer ")) {
    subject = await deployment.subjectOf(auth.slice(7));
    if (subject === null && url.pathname.startsWith("/api/")) {
      return send(res, 401, { code: "Unauthenticated", message: "Could not verify OIDC token claim" });
    }
  }
  if (url.pathname === "/__mail" && req.method === "GET") return send(res, 200, deployment.mails);
  const api = /^\/api\/(query|mutation|action)$/.exec(url.pathname);
  if (api) {
    if (req.method !== "POST") return send(res, 405, { code: "MethodNotAllowed", message: "POST only" });
    let envelope;
    try {
      envelope = JSON.parse((await readBody(req)).toString("utf8"));
    } catch {
      return send(res, 400, { code: "BadJsonBody", message: "invalid JSON" });
    }
    if (typeof envelope?.path !== "string") return send(res, 400, { code: "BadRequest", message: "missing path" });
    const result = await serial(() => deployment.call(api[1], envelope.path, envelope.args ?? {}, subject, ip));
    if (result.ok) return send(res, 200, { status: "success", value: result.value, logLines: [] });
    if (result.invalidArgs) return send(res, 400, { code: "BadRequest", message: result.message });
    const reply = { status: "error", errorMessage: result.message, logLines: [] };
    if (result.data !== undefined) reply.errorData = result.data;
    return send(res, 560, reply);
  }
  // Site: HTTP actions, with the caller's identity when the token verifies.
  const body = req.method === "GET" || req.method === "HEAD" ? undefined : await readBody(req);
  const headers = {};
  for (const [k, v] of Object.entries(req.headers)) if (typeof v === "string") headers[k] = v;
  const response = await serial(() =>
    deployment.fetchSite(url.pathname + url.search, { method: req.method, headers, body }, subject, ip),
  );
  const bytes = Buffer.from(await response.arrayBuffer());
  res.writeHead(response.status, { "Content-Type": response.headers.get("content-type") ?? "application/octet-stream" });
  res.end(bytes);
}

server.on("request", (req, res) => {
  handle(req, res).catch((error) => {
    console.error("[adaptor]", error);
    if (!res.headersSent) send(res, 500, { code: "InternalServerError", message: String(error) });
    else res.end();
  });
});

const stop = async () => {
  server.close();
  await vite.close();
  process.exit(0);
};
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
console.log(`adaptor ready on ${base}`);
