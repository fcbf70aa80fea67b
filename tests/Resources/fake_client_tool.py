#!/usr/bin/env python3
"""A stand-in for the claude and codex command-line tools: `mcp add` and `mcp remove` edit a
configuration where the real tool keeps it, and every call is logged to $FAKE_TOOL_LOG."""
import json
import os
import sys

tool = os.path.basename(sys.argv[0])
args = sys.argv[1:]
with open(os.environ["FAKE_TOOL_LOG"], "a") as log:
    log.write(json.dumps([tool] + args) + "\n")
if os.environ.get("FAKE_TOOL_FAIL"):
    sys.stderr.write("warming up\nboom: not logged in\n")
    sys.exit(1)

home = os.environ["HOME"]
state_path = os.path.join(home, ".fake-%s.json" % tool)
servers = json.load(open(state_path)) if os.path.exists(state_path) else {}
if args[:2] == ["mcp", "add"]:
    cut = args.index("--")
    servers[args[cut - 1]] = {"command": args[cut + 1], "args": args[cut + 2:]}
elif args[:2] == ["mcp", "remove"]:
    if args[-1] not in servers:
        sys.stderr.write("No MCP server named %s\n" % args[-1])
        sys.exit(1)
    del servers[args[-1]]
else:
    sys.exit(2)
json.dump(servers, open(state_path, "w"))

if tool == "claude":
    path = os.path.join(home, ".claude.json")
    config = json.load(open(path)) if os.path.exists(path) else {}
    config["mcpServers"] = {name: dict(entry, type="stdio", env={}) for name, entry in servers.items()}
    json.dump(config, open(path, "w"))
else:
    os.makedirs(os.path.join(home, ".codex"), exist_ok=True)
    with open(os.path.join(home, ".codex", "config.toml"), "w") as toml:
        toml.write('model = "x"\n\n')
        for name, entry in servers.items():
            toml.write("[mcp_servers.%s]\ncommand = %s\nargs = [%s]\n\n"
                       % (name, json.dumps(entry["command"]), ", ".join(json.dumps(a) for a in entry["args"])))
