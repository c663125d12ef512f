#!/usr/bin/python3
"""skip-reasons.py RESULTS: one line for each test that ctest skipped,
"skipped: NAME: REASON", read from the JUnit file that ctest --output-junit
wrote. ctest itself lists a skipped test without its reason.

The reason is what the test printed: GoogleTest's message of GTEST_SKIP()
(the lines after "FILE:LINE: Skipped"), else the test's last line (a script
that exits with its SKIP_RETURN_CODE says why last), less a "skipped:" of
its own."""
import sys
import xml.etree.ElementTree as ElementTree


def reason(output):
    lines = [line.strip() for line in output.splitlines()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for text in lines[i + 1:]:
                if text.startswith("[  SKIPPED ]"):
                    break
                if text:
                    message.append(text)
            return " ".join(message) or "(no reason given)"
    said = [line for line in lines if line and not line.startswith("[  SKIPPED ]")]
    if not said:
        return "(no reason given)"
    last = said[-1]
    return last[len("skipped:"):].strip() if last.lower().startswith("skipped:") else last


def main(path):
    try:
        suite = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"skip-reasons: cannot read ctest's results {path}: {error}", file=sys.stderr)
        return 1
    for case in suite.iter("testcase"):
        if case.find("skipped") is not None:
            print(f"skipped: {case.get('name')}: {reason(case.findtext('system-out') or '')}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
