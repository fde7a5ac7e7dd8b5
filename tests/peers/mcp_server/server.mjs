// A loopback tool gateway for the tool-runtime tests: the official MCP SDK's
// Streamable HTTP transport behind a bearer-token check, offering the three
// gateway tools (list_tools, list_capabilities, call_capability) over a
// small fixed catalogue.
//
// Port: DORQ_HTTP_PORT, else --port N, else any free port. Once listening it
// prints "listening <port>" on standard output (and writes the port to
// MCP_TEST_PORT_FILE when that is set).
// Token: MCP_TEST_TOKEN, else DORQ_HTTP_TOKEN, else the file http-token in
// DORQ_RUNTIME_DIR (~/.dorq-tool-manager), created with a random token when
// missing.
// Knobs: MCP_TEST_VERSION (the version named by /health and initialize),
// MCP_TEST_HEALTH=fail (health answers 503), MCP_TEST_JSON=1 (plain JSON
// answers instead of event streams), MCP_TEST_HOLD_STREAM=1 (every event
// stream that answers a request opens with a reply to another request id and
// stays open for a minute after the real reply).
// GET /debug/requests answers every POST seen so far (headers and body).
import http from "node:http";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import crypto from "node:crypto";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ListToolsRequestSchema, McpError, ErrorCode } from "@modelcontextprotocol/sdk/types.js";

const version = process.env.MCP_TEST_VERSION || "1.3.0";
const jsonMode = process.env.MCP_TEST_JSON === "1";
const holdStreams = process.env.MCP_TEST_HOLD_STREAM === "1";

// Puts a reply to a request nobody made in front of the stream and keeps the
// stream open after the transport has finished it.
function holdOpen(res) {
  const write = res.write.bind(res);
  const end = res.end.bind(res);
  const writeHead = res.writeHead.bind(res);
  let first = true;
  // The body grows and never ends: no length may be announced.
  res.writeHead = (status, ...rest) => {
    for (const h of rest) {
      if (h && typeof h === "object" && !Array.isArray(h))
        for (const k of Object.keys(h)) if (k.toLowerCase() === "content-length") delete h[k];
    }
    res.removeHeader("content-length");
    return writeHead(status, ...rest);
  };
  res.write = (chunk, ...rest) => {
    if (first) {
      first = false;
      write(`event: message\ndata: ${JSON.stringify({ jsonrpc: "2.0", id: 424242, result: { decoy: true } })}\n\n`);
    }
    return write(chunk, ...rest);
  };
  res.end = (chunk, ...rest) => {
    if (chunk && typeof chunk !== "function") res.write(chunk);
    setTimeout(() => end(), 60000).unref();
    return res;
  };
}

function loadToken() {
  for (const name of ["MCP_TEST_TOKEN", "DORQ_HTTP_TOKEN"]) {
    const v = (process.env[name] || "").trim();
    if (v) return v;
  }
  const dir = (process.env.DORQ_RUNTIME_DIR || "").trim() || path.join(os.homedir(), ".dorq-tool-manager");
  const file = path.join(dir, "http-token");
  try {
    const t = fs.readFileSync(file, "utf8").trim();
    if (t) return t;
  } catch {}
  const t = crypto.randomBytes(16).toString("hex");
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(file, t + "\n", { mode: 0o600 });
  return t;
}
const token = loadToken();

const TOOLS = [
  { id: "files", name: "File tools", kind: "fs", description: "Look at and change files", status: "ready" },
  { id: "notes", name: "Notes", kind: "text", description: "Write short notes", status: "ready" },
];

const CAPABILITIES = {
  files: [
    {
      capabilityId: "stat",
      name: "Stat a file",
      description: "Size and kind of one file",
      risk: "read",
      inputSchema: { type: "object", properties: { path: { type: "string", description: "File to look at" } }, required: ["path"] },
    },
    {
      capabilityId: "rename",
      name: "Rename",
      description: "Give a file a new name",
      risk: "write",
      inputSchema: {
        type: "object",
        properties: {
          path: { type: "string" },
          newName: { type: "string", title: "New name" },
          overwrite: { type: "boolean" },
        },
        required: ["path", "newName"],
      },
    },
    {
      capabilityId: "delete",
      name: "Delete",
      description: "Remove a file for good",
      risk: "destructive",
      inputSchema: { type: "object", properties: { path: { type: "string" } } },
    },
    { capabilityId: "slow", name: "Slow", description: "Answers after `ms` milliseconds", risk: "read", inputSchema: { type: "object", properties: { ms: { type: "integer" } } } },
    { capabilityId: "fail", name: "Fail", description: "Always fails", risk: "read", inputSchema: { type: "object", properties: {} } },
  ],
  notes: [
    {
      capabilityId: "add",
      name: "Add a note",
      risk: "write",
      inputSchema: { type: "object", properties: { text: { type: "string" }, level: { enum: ["low", "high", 3] } } },
    },
  ],
};

function textResult(value) {
  return { content: [{ type: "text", text: "here it comes" }, { type: "text", text: JSON.stringify(value) }] };
}

async function callTool(name, args, extra) {
  args = args || {};
  if (name === "list_tools") {
    const kind = args.kind;
    const tools = kind === undefined ? TOOLS : TOOLS.filter((t) => t.kind === kind);
    return textResult({ tools, echo: args });
  }
  if (name === "list_capabilities") {
    const caps = CAPABILITIES[args.tool_id];
    if (!caps) return { isError: true, content: [{ type: "text", text: `unknown tool ${args.tool_id}` }] };
    return { structuredContent: { capabilities: caps, echo: args }, content: [] };
  }
  if (name === "call_capability") {
    const caps = CAPABILITIES[args.tool_id] || [];
    const cap = caps.find((c) => c.capabilityId === args.capability_id);
    if (!cap) return { isError: true, structuredContent: { error: `unknown capability ${args.capability_id}` } };
    await extra.sendNotification({ method: "notifications/message", params: { level: "info", data: "working" } });
    if (cap.capabilityId === "fail") return { isError: true, content: [{ type: "text", text: "it broke" }] };
    if (cap.capabilityId === "slow") await new Promise((r) => setTimeout(r, Number(args.arguments?.ms) || 0));
    if (cap.risk === "destructive" && args.execute === true && args.allowDestructive !== true) {
      return { isError: true, structuredContent: { errorType: "destructive_blocked", error: "destructive_blocked: confirm first" } };
    }
    const executed = args.execute === true;
    return { structuredContent: { executed, risk: cap.risk, capability: cap.capabilityId, arguments: args.arguments, echo: args } };
  }
  throw new McpError(ErrorCode.MethodNotFound, `Method not found`);
}

function newServer() {
  const server = new Server({ name: "test-gateway", version }, { capabilities: { tools: {}, logging: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: ["list_tools", "list_capabilities", "call_capability"].map((name) => ({ name, inputSchema: { type: "object" } })),
  }));
  server.setRequestHandler(CallToolRequestSchema, async (req, extra) => callTool(req.params.name, req.params.arguments, extra));
  return server;
}

const sessions = new Map();
const seen = [];

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

const httpServer = http.createServer(async (req, res) => {
  try {
    const url = new URL(req.url, "http://127.0.0.1");
    if (req.method === "GET" && url.pathname === "/health") {
      if (process.env.MCP_TEST_HEALTH === "fail") {
        res.writeHead(503, { "content-type": "application/json" }).end('{"status":"down"}');
        return;
      }
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ status: "ok", transport: "streamable-http", version }));
      return;
    }
    if (req.method === "GET" && url.pathname === "/debug/requests") {
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(seen));
      return;
    }
    if (url.pathname !== "/mcp/" && url.pathname !== "/mcp") {
      res.writeHead(404).end();
      return;
    }
    const text = req.method === "POST" ? await readBody(req) : "";
    seen.push({ method: req.method, headers: req.headers, body: text });
    if (req.headers.authorization !== `Bearer ${token}`) {
      res.writeHead(401, { "content-type": "application/json" }).end('{"error":"unauthorized"}');
      return;
    }
    const body = text ? JSON.parse(text) : undefined;
    const sid = req.headers["mcp-session-id"];
    let transport = sid ? sessions.get(sid) : undefined;
    if (!transport) {
      if (sid || !body || body.method !== "initialize") {
        res.writeHead(404, { "content-type": "application/json" }).end('{"error":"no such session"}');
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => crypto.randomUUID(),
        enableJsonResponse: jsonMode,
        onsessioninitialized: (id) => sessions.set(id, transport),
      });
      await newServer().connect(transport);
    }
    if (holdStreams && body && body.id !== undefined) holdOpen(res);
    await transport.handleRequest(req, res, body);
  } catch (e) {
    if (!res.headersSent) res.writeHead(500).end(String(e));
  }
});

const portArg = process.argv.indexOf("--port");
const port = Number(process.env.DORQ_HTTP_PORT || (portArg > 0 ? process.argv[portArg + 1] : 0));
httpServer.listen(port, "127.0.0.1", () => {
  const actual = httpServer.address().port;
  if (process.env.MCP_TEST_PORT_FILE) fs.writeFileSync(process.env.MCP_TEST_PORT_FILE, String(actual));
  process.stdout.write(`listening ${actual}\n`);
});
process.on("SIGTERM", () => process.exit(0));
