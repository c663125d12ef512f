#!/usr/bin/python3
"""redfishtool.py ARG...: Debian's redfishtool with ARG..., logged in as torvane
would be, by a session over HTTPS: -r HOST -S Always -A Session -u USER -p
PASSWORD, then ARG...

The host, user and password come from the environment, as for torvane:
ILO_URL, ILO_USER, ILO_PASSWORD. redfishtool takes its password on its command
line (or from a file of its options); here it reaches redfishtool's arguments
inside this process, so that it is on no command line. redfishtool runs in
this process as its own script (runpy), so this costs no process of its own.
redfishtool verifies no certificate.
"""
import os
import runpy
import sys

REDFISHTOOL = "/usr/bin/redfishtool"


def main():
    host = os.environ["ILO_URL"].removeprefix("https://").rstrip("/")
    user = os.environ.get("ILO_USER") or "Administrator"
    sys.argv = [REDFISHTOOL, "-r", host, "-S", "Always", "-A", "Session", "-u", user, "-p",
                os.environ["ILO_PASSWORD"], *sys.argv[1:]]
    runpy.run_path(REDFISHTOOL, run_name="__main__")


if __name__ == "__main__":
    main()
