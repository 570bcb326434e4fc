"""The pytest plugin, as a suite uses it: the example suite run by a pytest of its own."""

from __future__ import annotations

import os
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
PACKAGE_ROOT = Path(__file__).resolve().parents[1]


def run_pytest(tmp_path: Path, *args: str, cli: str | None = None) -> tuple[int, str, Path]:
    junit = tmp_path / "junit.xml"
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT))
    if cli:
        env["VESKOR_CLI"] = cli
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "veskor.pytest_plugin", "-p", "no:cacheprovider",
         "-rs", "--rootdir", str(tmp_path), f"--junitxml={junit}", str(EXAMPLES), *args],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout + done.stderr, junit


def counts(junit: Path) -> dict[str, int]:
    suite = ET.parse(junit).getroot()
    suite = suite if suite.tag == "testsuite" else suite.find("testsuite")
    assert suite is not None
    return {key: int(suite.get(key, "0")) for key in ("tests", "failures", "errors", "skipped")}


def test_example_suite_on_the_simulated_gateway(tmp_path: Path, cli: str) -> None:
    code, output, junit = run_pytest(tmp_path, "--veskor-port", "sim", cli=cli)
    assert code == 0, output
    assert "veskor: VT-5340 on sim" in output
    assert counts(junit) == {"tests": 7, "failures": 0, "errors": 0, "skipped": 0}


def test_a_failing_check_is_reported_as_a_failure(tmp_path: Path, cli: str) -> None:
    # VT-5120 has no port B: the suite's port checks fail, which the report must say.
    code, output, junit = run_pytest(tmp_path, "--veskor-port", "sim", "--veskor-model",
                                     "VT-5120", "--veskor-cli", cli)
    assert code == 1, output
    result = counts(junit)
    assert result["failures"] == 4 and result["errors"] == 0, output


def test_without_a_port_the_tests_are_skipped_saying_why(tmp_path: Path) -> None:
    code, output, junit = run_pytest(tmp_path)
    assert code == 0, output
    assert counts(junit)["skipped"] == 7
    assert "--veskor-port" in output


def test_a_port_that_cannot_open_fails_every_test(tmp_path: Path, cli: str) -> None:
    code, output, junit = run_pytest(tmp_path, "--veskor-port", str(tmp_path / "none"), cli=cli)
    assert code == 1, output
    assert counts(junit)["errors"] == 7
    assert f"--veskor-port {tmp_path / 'none'}" in output
