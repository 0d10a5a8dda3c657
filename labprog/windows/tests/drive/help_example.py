#!/usr/bin/env python3
"""Runs the example of `kabrun32-drive --help` as the help prints it, in a
new ZIMO_HOME and working directory (only the package's library path made
the build's), and checks that it ends with status 0 and prints what the help
says it prints ("..." in a printed line stands for the rest of a box's text).

    help_example.py DRIVER BIN_DIR
"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    driver, bin_dir = sys.argv[1], sys.argv[2]
    help_text = subprocess.run([driver, "--help"], check=True, capture_output=True,
                               text=True).stdout.splitlines()
    command, printed, at = [], [], "before"
    for line in help_text:
        if at == "before" and line.startswith("  printf "):
            at = "command"
        if at == "command":
            command.append(line)
            if line.rstrip().endswith("kabrun32-drive"):
                at = "prints-next"
        elif at == "prints-next":
            if not line.startswith("prints"):
                sys.exit("no output under the example: " + line)
            at = "printed"
        elif at == "printed":
            if not line.startswith("  "):
                break
            printed.append(line[2:])
    if not printed:
        sys.exit("the help gives no example with its output")
    script = "\n".join(command)
    library = "/usr/lib/libvoctoks.so"
    if library not in script:
        sys.exit("the example does not register " + library)
    script = script.replace(library, os.path.join(os.path.realpath(bin_dir), "libvoctoks.so"))
    script = re.sub(r"kabrun32-drive\s*$", "'" + os.path.realpath(driver) + "'", script)
    with tempfile.TemporaryDirectory() as scratch:
        home = os.path.join(scratch, "home")
        work = os.path.join(scratch, "work")
        os.makedirs(home)
        os.makedirs(work)
        env = dict(os.environ, ZIMO_HOME=home)
        run = subprocess.run(["bash", "-c", script], cwd=work, env=env, capture_output=True,
                             text=True, timeout=600)
    out = run.stdout.splitlines()
    if run.returncode != 0:
        sys.exit("the example ended with status %d:\n%s\n%s" % (run.returncode, run.stdout,
                                                                 run.stderr))

    def matches(want, got):
        pattern = ".*".join(re.escape(part) for part in want.split("..."))
        return re.fullmatch(pattern, got) is not None

    if len(out) != len(printed) or not all(matches(w, g) for w, g in zip(printed, out)):
        sys.exit("the help says the example prints\n  " + "\n  ".join(printed) +
                 "\nit printed\n  " + "\n  ".join(out))
    print("\n".join(out))


if __name__ == "__main__":
    main()
