"""The target simulator zolv-target-sim as a child process of a peer test.

Started with --port 0 and --exit-after 300; stdin is a pipe, so the simulator also ends when the
test does. Signalled only by its own process id.
"""
import select
import subprocess
import time


class Simulator:
    def __init__(self, executable, *arguments):
        self.process = subprocess.Popen(
            [executable, "--exit-after", "300", "--port", "0", "--quiet", *arguments],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self._line(5.0)
        if not line.startswith("ready 127.0.0.1 "):
            self.stop()
            raise RuntimeError(f"the simulator did not say ready within 5 s: {line!r}")
        self.port = int(line.split()[2])

    def _line(self, seconds):
        ready, _, _ = select.select([self.process.stdout], [], [], seconds)
        return self.process.stdout.readline().strip() if ready else ""

    def send(self, line):
        """One control line; its answer ("ok ..." or "error ...")."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self._line(5.0)

    def stop(self):
        """Closes its input, waits up to 2 s, then kills it; its exit status."""
        if self.process.stdin:
            self.process.stdin.close()
        try:
            status = self.process.wait(timeout=2)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.process.stdout.close()
        return status

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
