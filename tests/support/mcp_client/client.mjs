// An outside MCP client for the tests: runs a JSON list of steps against the app's MCP server
// and prints one JSON line per step.
//
//   node client.mjs '<steps>'
//
// Steps:
//   {"op": "connect", "url": "http://127.0.0.1:<port>/mcp"}      Streamable HTTP
//   {"op": "connect", "command": "<program>", "args": [...]}     stdio (the connector bundle)
//   {"op": "listTools"}
//   {"op": "callTool", "name": "...", "arguments": {...}, "abortAfterMs": n}
//   {"op": "terminate"}                                          ends the session (DELETE)
// A step that fails prints {"op", "error"} and the next step runs. Over HTTP the last line is
// {"op": "http", "exchanges": [{"method", "status"}, ...]}: every request the client made.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const steps = JSON.parse(process.argv[2] ?? "[]");
const exchanges = [];
let client;
let transport;

function print(line) {
    process.stdout.write(JSON.stringify(line) + "\n");
}

// Records each request's method and answer status, so a test sees what went over the wire.
async function recordingFetch(url, init) {
    const method = init?.method ?? "GET";
    try {
        const response = await fetch(url, init);
        exchanges.push({ method, status: response.status });
        return response;
    } catch (error) {
        exchanges.push({ method, error: String(error?.message ?? error) });
        throw error;
    }
}

async function run(step) {
    switch (step.op) {
        case "connect": {
            transport = step.url
                ? new StreamableHTTPClientTransport(new URL(step.url), { fetch: recordingFetch })
                : new StdioClientTransport({ command: step.command, args: step.args ?? [] });
            client = new Client({ name: "reelmint-tests", version: "1.0.0" });
            await client.connect(transport);
            return {
                serverInfo: client.getServerVersion(),
                instructions: client.getInstructions() ?? null,
                sessionId: transport.sessionId ?? null,
            };
        }
        case "listTools":
            return { tools: (await client.listTools()).tools };
        case "callTool": {
            const controller = new AbortController();
            if (step.abortAfterMs !== undefined)
                setTimeout(() => controller.abort("aborted by the test"), step.abortAfterMs);
            const result = await client.callTool(
                { name: step.name, arguments: step.arguments ?? {} },
                undefined,
                { signal: controller.signal, timeout: 600000 },
            );
            return { result };
        }
        case "terminate":
            await transport.terminateSession();
            return { sessionId: transport.sessionId ?? null };
        default:
            throw new Error(`unknown step ${step.op}`);
    }
}

for (const step of steps) {
    try {
        print({ op: step.op, ...(await run(step)) });
    } catch (error) {
        print({ op: step.op, error: String(error?.message ?? error) });
    }
}
if (client) await client.close().catch(() => {});
if (exchanges.length > 0) print({ op: "http", exchanges });
