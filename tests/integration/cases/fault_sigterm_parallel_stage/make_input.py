# 60,000 rows: long enough that the run is still writing when the signal comes.
with open("in.csv", "w") as f:
    for i in range(60_000):
        f.write(f"{i},name number {i},{i * 3}\n")
