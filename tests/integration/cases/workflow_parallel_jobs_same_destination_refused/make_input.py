# 40,000 rows: long enough that both jobs open the file while the other writes.
with open("in.csv", "w") as f:
    for i in range(40_000):
        f.write(f"{i},name number {i}\n")
