"""python3 -m fieldfile: the command line, as the `fieldfile` command."""

try:
    from .cli import console_main
except KeyboardInterrupt:
    # Stopped while the command line itself was being loaded.
    import os
    import signal

    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGINT)
    raise SystemExit(130)

console_main()
