#!/usr/bin/python3
"""How often the analysis corrects the tuning of in-tune validation clips (every clip is rendered at
A = 440 Hz in equal temperament), by how much, what it costs and what it does to note F1.

  tuning_survey.py [--sets piano,general,guitar,organ,wind] [--network NAME] [--limit N] [--cpu 2]

Each clip goes through corvel-transcribe with the tuning step; a clip that gets a correction goes
through again with --no-tuning, and both are scored (onset F1, as evaluate.py).
"""
import argparse
import glob
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import evaluate  # noqa: E402

DEFAULT_NETWORK = {"piano": "piano", "general": "general", "guitar": "guitar", "organ": "general", "wind": "general"}


def run(harness, cpu, net, wav, out, tuning):
    cmd = ["taskset", "-c", str(cpu), harness, "--network", evaluate.HARNESS_NAME[net]]
    cmd += [] if tuning else ["--no-tuning"]
    res = subprocess.run(cmd + ["-o", out, wav], check=True, capture_output=True, text=True)
    return dict(kv.split("=", 1) for kv in res.stdout.split() if "=" in kv)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sets", default="piano,general,guitar")
    ap.add_argument("--network", default="", help="network for every set (default: the set's own)")
    ap.add_argument("--harness", default=os.path.join(common.HERE, "..", "..", "build", "Tools",
                                                      "corvel-transcribe", "corvel-transcribe"))
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--cpu", type=int, default=2)
    args = ap.parse_args()
    print("| validation set | clips | corrected | share | corrections (cents) | tuning + shift share of the "
          "analysis, corrected clips | onset F1 corrected clips, with / without |")
    print("|---|---|---|---|---|---|---|")
    for dataset in args.sets.split(","):
        net = args.network or DEFAULT_NETWORK[dataset]
        files = sorted(glob.glob(os.path.join(common.WORK, "data", dataset, "val", "*.json")))
        if args.limit:
            files = files[: args.limit]
        cents, share, with_f1, without_f1 = [], [], [], []
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out.mid")
            for jf in files:
                ref = [tuple(n) for n in json.load(open(jf))["notes"]]
                wav = jf[:-5] + ".wav"
                fields = run(args.harness, args.cpu, net, wav, out, True)
                c = int(fields.get("tuning_cents", "0"))
                print(json.dumps({"clip": os.path.basename(wav), "cents": c}), file=sys.stderr, flush=True)
                if c == 0:
                    continue
                cents.append(c)
                spent = float(fields["tuning_s"]) + float(fields["pitchshift_s"])
                share.append(spent / max(1e-9, float(fields["elapsed_s"])))
                with_f1.append(evaluate.score(ref, evaluate.midi_notes(out))["f1"])
                run(args.harness, args.cpu, net, wav, out, False)
                without_f1.append(evaluate.score(ref, evaluate.midi_notes(out))["f1"])
        mean = lambda xs: sum(xs) / len(xs) if xs else float("nan")  # noqa: E731
        print("| %s | %d | %d | %.2f | %s | %.2f | %.3f / %.3f |" % (
            dataset, len(files), len(cents), len(cents) / max(1, len(files)),
            ", ".join("%+d" % c for c in sorted(cents)) or "none", mean(share), mean(with_f1), mean(without_f1)),
            flush=True)


if __name__ == "__main__":
    main()
