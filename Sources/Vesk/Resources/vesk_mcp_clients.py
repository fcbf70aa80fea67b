#!/usr/bin/env python3
"""Vesk's client-registration script.

    vesk_mcp_clients.py status|install|remove --client claude|codex --bridge PATH
                        --directory PATH [--registration ID]

Reports, adds or removes the registration of Vesk's MCP bridge in an AI client's own
configuration. Changes go through the client's command-line tool; its configuration file is
only read. Whatever happens, exactly one JSON object is written to standard output:
{"ok", "message", "cli_available", "registrations": [{"id", "title", "managed"}]}.

Plain standard library, Python 3.9 or later.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import unicodedata

SERVER_NAME = "vesk"
BRIDGE_NAME = "vesk_mcp.py"
CLIENTS = ("claude", "codex")
ACTIONS = ("status", "install", "remove")
CLI_TIMEOUT = 60
# The application reads at most 256 KiB of this script's answer; these bounds keep far below it.
MAXIMUM_REGISTRATIONS = 64
MAXIMUM_TEXT = 400
MAXIMUM_MESSAGE = 2000
MAXIMUM_ARGUMENT = 4096


class Failure(Exception):
    """An action that cannot be done; the message is for the user."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Failure("Invalid arguments: %s." % message)


def plain(text, limit):
    """Text from outside (a tool's output, a configuration) as one bounded line."""
    text = "".join(" " if unicodedata.category(ch) in ("Cc", "Cf") else ch for ch in str(text))
    text = " ".join(text.split())
    return text if len(text) <= limit else text[: limit - 1] + "\u2026"


def find_cli(name):
    """The client's tool on PATH or in the folders user installs go to, which an application
    started from the desktop often lacks on its PATH."""
    home = os.path.expanduser("~")
    folders = os.environ.get("PATH", os.defpath).split(os.pathsep)
    folders += [os.path.join(home, ".local", "bin"), "/usr/local/bin", "/opt/homebrew/bin"]
    return shutil.which(name, path=os.pathsep.join(folders))


def claude_config_path():
    base = os.environ.get("CLAUDE_CONFIG_DIR") or os.path.expanduser("~")
    return os.path.join(base, ".claude.json")


def codex_config_path():
    base = os.environ.get("CODEX_HOME") or os.path.join(os.path.expanduser("~"), ".codex")
    return os.path.join(base, "config.toml")


def read_claude_servers():
    """The user-scope MCP servers in the claude configuration: name -> (command, args)."""
    path = claude_config_path()
    try:
        with open(path, "r", encoding="utf-8") as handle:
            config = json.load(handle)
    except FileNotFoundError:
        return {}
    except (OSError, ValueError, RecursionError) as error:  # nested too deeply for the decoder
        raise Failure("Could not read %s: %s" % (path, error))
    servers = config.get("mcpServers") if isinstance(config, dict) else None
    return _servers(servers)


def read_codex_servers():
    """The MCP servers in the codex configuration: name -> (command, args)."""
    path = codex_config_path()
    try:
        with open(path, "rb") as handle:
            data = handle.read()
    except FileNotFoundError:
        return {}
    except OSError as error:
        raise Failure("Could not read %s: %s" % (path, error))
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Failure("Could not read %s: %s" % (path, error))
    try:
        import tomllib  # Python 3.11 and later
    except ImportError:
        config = {"mcp_servers": _mcp_servers_from_toml(text)}
    else:
        try:
            config = tomllib.loads(text)
        except (tomllib.TOMLDecodeError, RecursionError) as error:
            raise Failure("Could not read %s: %s" % (path, error))
    return _servers(config.get("mcp_servers"))


def _servers(table):
    servers = {}
    if not isinstance(table, dict):
        return servers
    for name, entry in table.items():
        if not isinstance(entry, dict):
            continue
        command = entry.get("command") if isinstance(entry.get("command"), str) else ""
        args = entry.get("args") if isinstance(entry.get("args"), list) else []
        servers[str(name)] = (command, [str(arg) for arg in args])
    return servers


_TOML_STRING = r'"(?:[^"\\]|\\.)*"|\'[^\']*\''


def _toml_string(token):
    if token.startswith("'"):
        return token[1:-1]
    return json.loads(token)


def _mcp_servers_from_toml(text):
    """Enough TOML for Pythons without tomllib: [mcp_servers.NAME] tables with a string
    `command` and a one-line array of strings `args`."""
    servers, current = {}, None
    header = re.compile(r"^\[\s*mcp_servers\.(%s|[A-Za-z0-9_-]+)\s*\]\s*(#.*)?$" % _TOML_STRING)
    for raw in text.splitlines():
        line = raw.strip()
        if line.startswith("["):
            match = header.match(line)
            current = None
            if match:
                name = match.group(1)
                current = servers.setdefault(_toml_string(name) if name[0] in "\"'" else name, {})
            continue
        if current is None or "=" not in line:
            continue
        key, value = (part.strip() for part in line.split("=", 1))
        try:
            if key == "command" and re.fullmatch(_TOML_STRING, value.split(" #")[0].strip()):
                current["command"] = _toml_string(value.split(" #")[0].strip())
            elif key == "args" and value.startswith("["):
                current["args"] = [_toml_string(token) for token in re.findall(_TOML_STRING, value[: value.rindex("]")])]
        except ValueError:
            continue
    return servers


def is_bridge(path):
    return os.path.basename(path) == BRIDGE_NAME


def registrations(servers):
    """The registrations that concern Vesk: the server named "vesk" and any that runs a Vesk
    bridge. Vesk's own is "vesk" running a bridge; anything else is another configuration."""
    found = []
    for name in sorted(servers):
        command, args = servers[name]
        bridges = [arg for arg in [command] + args if is_bridge(arg)]
        if name != SERVER_NAME and not bridges:
            continue
        detail = bridges[0] if bridges else " ".join([command] + args)
        found.append({
            "id": plain(name, MAXIMUM_TEXT),
            "title": plain("%s \u2014 %s" % (name, detail or "no command"), MAXIMUM_TEXT),
            "managed": name == SERVER_NAME and bool(bridges),
        })
    return found[:MAXIMUM_REGISTRATIONS]


def run_cli(cli, arguments):
    try:
        finished = subprocess.run(
            [cli] + arguments,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=CLI_TIMEOUT,
        )
    except subprocess.TimeoutExpired:
        raise Failure("%s did not finish within %d seconds." % (os.path.basename(cli), CLI_TIMEOUT))
    except OSError as error:
        raise Failure("Could not run %s: %s" % (cli, error))
    if finished.returncode != 0:
        said = (finished.stderr or finished.stdout or b"").decode("utf-8", errors="replace")
        lines = [line for line in said.splitlines() if line.strip()]
        reason = plain(" ".join(lines[-3:]), MAXIMUM_MESSAGE // 2) if lines else "exit status %d" % finished.returncode
        raise Failure("%s failed: %s" % (os.path.basename(cli), reason))


def add_arguments(client, bridge, directory):
    command = [sys.executable or "python3", bridge, "--directory", directory]
    if client == "codex":
        return ["mcp", "add", SERVER_NAME, "--"] + command
    return ["mcp", "add", "--scope", "user", "--transport", "stdio", SERVER_NAME, "--"] + command


def remove_arguments(client, name):
    if client == "codex":
        return ["mcp", "remove", name]
    return ["mcp", "remove", "--scope", "user", name]


def perform(options):
    client = options.client
    read = read_claude_servers if client == "claude" else read_codex_servers
    cli = find_cli(client)
    answer = {"ok": True, "cli_available": cli is not None}

    if options.action == "install":
        if cli is None:
            raise Failure("The %s command-line tool was not found." % client)
        bridge = os.path.abspath(options.bridge)
        if not os.path.isfile(bridge):
            raise Failure("The Vesk bridge script is missing: %s" % bridge)
        existing = registrations(read())
        if any(entry["id"] == SERVER_NAME for entry in existing):
            raise Failure("%s already has a registration named %s; remove it first." % (client, SERVER_NAME))
        run_cli(cli, add_arguments(client, bridge, os.path.abspath(options.directory)))
        answer["message"] = "Vesk was added to %s." % client
    elif options.action == "remove":
        if cli is None:
            raise Failure("The %s command-line tool was not found." % client)
        if options.registration is None:
            raise Failure("Choose the Vesk registration to remove.")
        entry = next((e for e in registrations(read()) if e["id"] == options.registration), None)
        if entry is None:
            raise Failure("That registration is no longer in the %s configuration." % client)
        if not entry["managed"]:
            raise Failure("That registration was not made by Vesk; change it in %s itself." % client)
        run_cli(cli, remove_arguments(client, entry["id"]))
        answer["message"] = "Vesk was removed from %s." % client

    answer["registrations"] = registrations(read())
    return answer


def main(argv=None):
    cli_available = options = None
    try:
        parser = Parser(prog="vesk_mcp_clients.py", add_help=False)
        parser.add_argument("action", choices=ACTIONS)
        parser.add_argument("--client", required=True, choices=CLIENTS)
        parser.add_argument("--bridge", required=True)
        parser.add_argument("--directory", required=True)
        parser.add_argument("--registration")
        parsed = parser.parse_args(argv)
        for value in (parsed.bridge, parsed.directory, parsed.registration or ""):
            if len(value) > MAXIMUM_ARGUMENT:
                raise Failure("Invalid arguments: a value is too long.")
        options = parsed
        cli_available = find_cli(options.client) is not None
        answer = perform(options)
    except Failure as failure:
        answer = {"ok": False, "message": plain(str(failure), MAXIMUM_MESSAGE)}
        if options is not None:
            # What the configuration holds is still worth showing beside the failure.
            try:
                read = read_claude_servers if options.client == "claude" else read_codex_servers
                answer["registrations"] = registrations(read())
            except Failure:
                pass
    except Exception as error:  # the answer must still be one JSON object
        answer = {"ok": False, "message": plain("Unexpected error: %s" % error, MAXIMUM_MESSAGE)}
    if cli_available is not None:
        answer.setdefault("cli_available", cli_available)
    # ASCII escapes: the application's locale may give standard output no UTF-8.
    sys.stdout.write(json.dumps(answer) + "\n")
    sys.stdout.flush()
    return 0 if answer.get("ok") else 1


if __name__ == "__main__":
    sys.exit(main())
