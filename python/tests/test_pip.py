"""pip install of the source tree, offline: into a fresh venv that sees the
system's packages, with --no-build-isolation; the installed package imports
and decodes from anywhere, holds the library (no librowpack needed), names
its licence; pip uninstall leaves nothing behind. And an interpreter without
numpy fails at import with a line that names it."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, text=True, **kw)


def test_pip_install_import_uninstall(tmp_path):
    # A copy of the tree, as a fresh clone: the build writes nothing into the real one.
    source = tmp_path / "src"
    shutil.copytree(ROOT, source, ignore=shutil.ignore_patterns(".git", "build", "node_modules", "__pycache__"))
    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", venv)
    python = venv / "bin" / "python"
    site = pathlib.Path(run(python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))").stdout.strip())
    before = sorted(p.name for p in site.iterdir())
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.setdefault("ROWPACK_BUILD_JOBS", "4")
    run(python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "-q", source, env=env)

    check = """
import importlib.metadata, sys
import numpy as np, rowpack
rows = np.arange(96, dtype=np.uint8).reshape(4, 8, 3) // 7
assert np.array_equal(rowpack.decode(rowpack.encode(rows), 4, 24, shape=rows.shape), rows)
meta = importlib.metadata.metadata("rowpack")
files = [str(f) for f in importlib.metadata.files("rowpack")]
eps = [e.name for e in importlib.metadata.entry_points(group="numcodecs.codecs")]
print(rowpack.__file__, rowpack.__version__, meta["License"], any(f.endswith("LICENSE") for f in files),
      "rowpack_packbits" in eps, next(f for f in files if "_rowpack" in f and not f.endswith(".pyi")))
"""
    out = run(python, "-c", check, cwd=tmp_path, env=env).stdout.split()
    init, version, licence, has_licence, has_entry, extension = out
    assert pathlib.Path(init).is_relative_to(site)
    assert version == (ROOT / "CMakeLists.txt").read_text().split("project(rowpack VERSION ")[1].split()[0]
    assert (licence, has_licence, has_entry) == ("MIT", "True", "True")
    if shutil.which("readelf"):
        needed = run("readelf", "-d", site / extension).stdout
        assert "librowpack" not in needed
        assert "NEEDED" in needed

    run(python, "-m", "pip", "uninstall", "-y", "-q", "rowpack", env=env)
    assert sorted(p.name for p in site.iterdir()) == before


def test_import_without_numpy_names_numpy():
    package = os.environ.get("PYTHONPATH", "").split(os.pathsep)[0]
    if not package:
        pytest.skip("PYTHONPATH does not name the package in the build tree")
    # -S: without site-packages, so numpy cannot be found.
    code = f"import sys; sys.path.insert(0, {package!r}); import rowpack"
    r = subprocess.run([sys.executable, "-S", "-c", code], capture_output=True, text=True)
    assert r.returncode == 1
    last = r.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: rowpack needs numpy"), r.stderr
