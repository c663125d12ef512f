#!/usr/bin/python3
"""The same work as `torvane -a get_boot_order`, scripted the way an operator
would with python3-requests: log in, read the boot order, log out.

Settings come from the environment, as for torvane: ILO_URL, ILO_USER,
ILO_PASSWORD, ILO_CA_FILE (the password never goes on a command line).
"""
import os
import sys

import requests


def main():
    url = os.environ["ILO_URL"].rstrip("/")
    user = os.environ.get("ILO_USER") or "Administrator"
    password = os.environ["ILO_PASSWORD"]
    # Per request: requests lets REQUESTS_CA_BUNDLE/CURL_CA_BUNDLE in the
    # environment override a Session's own `verify`, not a request's.
    ca = os.environ.get("ILO_CA_FILE") or True
    with requests.Session() as session:
        answer = session.post(url + "/json/login_session",
                              json={"method": "login", "user_login": user, "password": password},
                              verify=ca, timeout=10)
        answer.raise_for_status()
        key = answer.json()["session_key"]

        answer = session.get(url + "/json/boot_order", verify=ca, timeout=10)
        answer.raise_for_status()
        for number, entry in enumerate(answer.json()["boot_devices"], 1):
            print(f"{number:<3} {entry['device']}")

        answer = session.post(url + "/json/login_session",
                              json={"method": "logout", "session_key": key}, verify=ca, timeout=10)
        answer.raise_for_status()
    return 0


if __name__ == "__main__":
    sys.exit(main())
