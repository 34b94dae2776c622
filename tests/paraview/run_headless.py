"""Runs a program (pvbatch, the ParaView GUI) on a display of its own: an
Xvfb server that picks a free display number itself (-displayfd), so that
tests running side by side, or other people's servers, never meet.

    python3 run_headless.py [--timeout SECONDS] [--expect TEXT]... -- PROGRAM ARG...

Ends with the program's exit status, or 1 when it runs past the timeout
(a window left waiting for its user, say) and is stopped. With --expect, the program's error
output must also hold each TEXT (ParaView reports a reader's errors there as
well as in its output window); the output is passed on either way.
"""

import argparse
import os
import subprocess
import sys


def start_xvfb():
    read_end, write_end = os.pipe()
    # -noreset: by default the server resets when its last client leaves, and
    # ParaView opens and closes a connection before it opens the one it
    # renders through, which then now and then meets a server in mid-reset.
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0",
                               "1920x1080x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    # The server writes its display number once it accepts connections.
    with os.fdopen(read_end) as ready:
        number = ready.readline().strip()
    if not number:
        server.kill()
        sys.exit("run_headless: Xvfb did not start")
    return server, ":" + number


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--timeout", type=float, default=None, metavar="SECONDS")
    parser.add_argument("--expect", action="append", default=[], metavar="TEXT")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program given")

    server, display = start_xvfb()
    try:
        program = subprocess.Popen(command, env=dict(os.environ, DISPLAY=display),
                                   stderr=subprocess.PIPE, text=True, errors="replace")
        try:
            _, errors = program.communicate(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            program.kill()
            _, errors = program.communicate()
            sys.stderr.write(errors)
            sys.exit(f"run_headless: {command[0]} still ran after {args.timeout:g} s and was stopped")
    finally:
        server.terminate()
        server.wait()
    sys.stderr.write(errors)
    missing = [text for text in args.expect if text not in errors]
    for text in missing:
        print(f"run_headless: the error output lacks: {text}", file=sys.stderr)
    sys.exit(program.returncode if program.returncode != 0 or not missing else 1)


if __name__ == "__main__":
    main()
