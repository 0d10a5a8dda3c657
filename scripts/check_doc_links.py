#!/usr/bin/env python3
"""Checks that every relative link of the given Markdown files leads to a file.

    check_doc_links.py ROOT FILE...

FILE is relative to ROOT (the source tree or the installed documentation
folder); a link is taken relative to its file's folder. Links with a scheme
(https:, mailto:, man:) and links within a page (#...) are not checked.
Prints each link that leads nowhere and exits 1 when there is one.
"""
import os
import re
import sys


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root, bad = sys.argv[1], []
    for name in sys.argv[2:]:
        path = os.path.join(root, name)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except OSError as e:
            bad.append(f"{name}: {e.strerror}")
            continue
        for number, line in enumerate(text.splitlines(), 1):
            for target in re.findall(r"\]\(([^)\s]+)\)", line):
                if re.match(r"[A-Za-z][A-Za-z0-9+.-]*:|#", target):
                    continue
                resolved = os.path.normpath(
                    os.path.join(root, os.path.dirname(name), target.split("#")[0]))
                if not os.path.exists(resolved):
                    bad.append(f"{name}:{number}: {target} leads nowhere")
    for line in bad:
        print(line, file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
