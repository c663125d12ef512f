#!/usr/bin/python3
"""sanity.py [ANSIBLE-TEST SANITY OPTION...]: `ansible-test sanity` with
Debian's Python packages instead of PyPI's, for a machine without network.

ansible-test runs each sanity test in a virtual environment of its own, which
it fills with pip from PyPI. Here those environments are made with
--system-site-packages and nothing is installed into them: the packages the
tests need (pycodestyle, voluptuous, PyYAML, Jinja2) come from Debian, as
scripts/install-deps installs them. The import test still allows a module
only the standard library and ansible.module_utils; its isolation from other
installed packages is what this gives up.

Run from the collection's directory, as ansible-test expects.
"""
import sys

sys.path.insert(0, "/usr/lib/python3/dist-packages")  # where Debian keeps ansible_test

# pylint: disable=wrong-import-position
from ansible_test._internal import main as ansible_test_main  # noqa: E402
from ansible_test._internal.commands import sanity  # noqa: E402

create_virtual_environment = sanity.create_virtual_environment


def with_system_packages(args, python, path, system_site_packages=False, pip=False):
    del system_site_packages
    return create_virtual_environment(args, python, path, True, pip)


sanity.create_virtual_environment = with_system_packages
sanity.run_pip = lambda *args, **kwargs: None

if __name__ == "__main__":
    ansible_test_main(["ansible-test", "sanity"] + sys.argv[1:])
