-- Land-lease database of the demo: settlements, tenants (natural persons and legal
-- entities), land plots with their use types, lease contracts, yearly accruals and the
-- payments against them, and the four relations the demo reads.
--
-- Run by db/create-db after CREATE DATABASE (default character set WIN1251, collation
-- PXW_CYRL, so names sort in Russian order).

-- Settlements (the lessors). Rows keep the order they were entered in, which is the order
-- the demo lists them.
CREATE TABLE tz_willages (
  id_willage  INTEGER NOT NULL PRIMARY KEY,
  w_name      VARCHAR(60) NOT NULL,
  w_rate      NUMERIC(9,4) NOT NULL   -- base rent, roubles per square metre and year
);

-- Villages and towns of a settlement, for addresses.
CREATE TABLE tz_localities (
  id_locality INTEGER NOT NULL PRIMARY KEY,
  id_willage  INTEGER NOT NULL REFERENCES tz_willages,
  l_name      VARCHAR(60) NOT NULL
);

-- Permitted land use and its correction coefficient of the base rent.
CREATE TABLE tz_use_types (
  id_use_type INTEGER NOT NULL PRIMARY KEY,
  ut_name     VARCHAR(100) NOT NULL,
  ut_kkorr    NUMERIC(9,6) NOT NULL,
  ut_for_org  SMALLINT DEFAULT 0 NOT NULL  -- 1: usually leased by legal entities
);

CREATE TABLE t_persons (
  id_person   INTEGER NOT NULL PRIMARY KEY,
  p_is_org    SMALLINT NOT NULL CHECK (p_is_org IN (0, 1)),
  p_name      VARCHAR(150) NOT NULL,
  p_adress    VARCHAR(200),
  p_inn       VARCHAR(12)
);

CREATE TABLE t_lands (
  id_land     INTEGER NOT NULL PRIMARY KEY,
  id_willage  INTEGER NOT NULL REFERENCES tz_willages,
  id_use_type INTEGER NOT NULL REFERENCES tz_use_types,
  a_cadastre  VARCHAR(30),
  a_adress    VARCHAR(200) NOT NULL,
  a_size      INTEGER NOT NULL            -- square metres
);

-- A contract leases one or more plots of one settlement to one tenant.
CREATE TABLE t_contracts (
  id_contract INTEGER NOT NULL PRIMARY KEY,
  id_person   INTEGER NOT NULL REFERENCES t_persons,
  id_willage  INTEGER NOT NULL REFERENCES tz_willages,
  c_number    VARCHAR(20) NOT NULL,
  c_odate     DATE NOT NULL,              -- opened
  c_cdate     DATE                        -- ends
);

CREATE TABLE t_contract_lands (
  id_contract INTEGER NOT NULL REFERENCES t_contracts,
  id_land     INTEGER NOT NULL REFERENCES t_lands,
  PRIMARY KEY (id_contract, id_land)
);

-- The rent of one plot under one contract for one year.
CREATE TABLE t_accruals (
  id_accrual  INTEGER NOT NULL PRIMARY KEY,
  id_contract INTEGER NOT NULL REFERENCES t_contracts,
  id_land     INTEGER NOT NULL REFERENCES t_lands,
  rs_year     SMALLINT NOT NULL,
  ac_sum      NUMERIC(15,2) NOT NULL
);
CREATE INDEX ix_accruals_year ON t_accruals (rs_year, id_contract);

CREATE TABLE t_payments (
  id_payment  INTEGER NOT NULL PRIMARY KEY,
  id_accrual  INTEGER NOT NULL REFERENCES t_accruals,
  pay_date    DATE NOT NULL,
  pay_sum     NUMERIC(15,2) NOT NULL
);

-- Accruals with what was paid against each.
CREATE VIEW vt_accruals_paid (id_accrual, id_contract, id_land, rs_year, ac_sum, paid) AS
SELECT a.id_accrual, a.id_contract, a.id_land, a.rs_year, a.ac_sum,
       COALESCE((SELECT SUM(p.pay_sum) FROM t_payments p WHERE p.id_accrual = a.id_accrual), 0)
FROM t_accruals a;

-- The tenants report: per contract and year a tenant's row (grid 0) with the year's rent
-- (tadd) and payments (tsub), followed by one row per leased plot (grid 1). The order is
-- the report's order, so the demo's statements need no ORDER BY.
CREATE VIEW vt_persons_lands (id_contract, grid, p_name, p_adress, tadd, tsub, a_adress, a_size,
                              ut_name, ut_kkorr, rs_year, c_odate, id_willage, p_is_org) AS
SELECT r.id_contract, r.grid, r.p_name, r.p_adress, r.tadd, r.tsub, r.a_adress, r.a_size,
       r.ut_name, r.ut_kkorr, r.rs_year, r.c_odate, r.id_willage, r.p_is_org
FROM (
  SELECT c.id_contract, 0 AS grid, p.p_name, p.p_adress,
         SUM(a.ac_sum) AS tadd, SUM(a.paid) AS tsub,
         CAST(NULL AS VARCHAR(200)) AS a_adress, CAST(NULL AS INTEGER) AS a_size,
         CAST(NULL AS VARCHAR(100)) AS ut_name, CAST(NULL AS NUMERIC(9,6)) AS ut_kkorr,
         a.rs_year, c.c_odate, c.id_willage, p.p_is_org,
         p.p_name AS sort_name, CAST('' AS VARCHAR(200)) AS sort_land
  FROM t_contracts c
  JOIN t_persons p ON p.id_person = c.id_person
  JOIN vt_accruals_paid a ON a.id_contract = c.id_contract
  GROUP BY c.id_contract, p.p_name, p.p_adress, a.rs_year, c.c_odate, c.id_willage, p.p_is_org
  UNION ALL
  SELECT c.id_contract, 1, CAST(NULL AS VARCHAR(150)), CAST(NULL AS VARCHAR(200)),
         a.ac_sum, a.paid, l.a_adress, l.a_size, u.ut_name, u.ut_kkorr,
         a.rs_year, c.c_odate, c.id_willage, p.p_is_org,
         p.p_name, l.a_adress
  FROM t_contracts c
  JOIN t_persons p ON p.id_person = c.id_person
  JOIN vt_accruals_paid a ON a.id_contract = c.id_contract
  JOIN t_lands l ON l.id_land = a.id_land
  JOIN tz_use_types u ON u.id_use_type = l.id_use_type
) r
ORDER BY r.sort_name, r.id_contract, r.rs_year, r.grid, r.sort_land;

-- Totals by land use: plots, area, rent and payments per use type, year, settlement and
-- kind of tenant, so that the demo's filters on those columns select what they sum.
CREATE VIEW vt_lands_totals (ut_name, zcount, ssize, tadd, tsub, rs_year, id_willage, p_is_org) AS
SELECT u.ut_name, COUNT(*), SUM(l.a_size), SUM(a.ac_sum), SUM(a.paid),
       a.rs_year, c.id_willage, p.p_is_org
FROM vt_accruals_paid a
JOIN t_contracts c ON c.id_contract = a.id_contract
JOIN t_persons p ON p.id_person = c.id_person
JOIN t_lands l ON l.id_land = a.id_land
JOIN tz_use_types u ON u.id_use_type = l.id_use_type
GROUP BY u.ut_name, a.rs_year, c.id_willage, p.p_is_org
ORDER BY 1, 7, 8, 6;

-- Contracts with their balance over all years: payments less rent (negative: a debt).
CREATE VIEW vt_contracts (c_number, p_name, c_odate, c_cdate, tbalance, id_contract, id_willage, p_is_org) AS
SELECT c.c_number, p.p_name, c.c_odate, c.c_cdate,
       COALESCE((SELECT SUM(a.paid - a.ac_sum) FROM vt_accruals_paid a WHERE a.id_contract = c.id_contract),
                CAST(0 AS NUMERIC(18,2))),
       c.id_contract, c.id_willage, p.p_is_org
FROM t_contracts c
JOIN t_persons p ON p.id_person = c.id_person
ORDER BY c.c_odate, c.c_number;

GRANT SELECT ON tz_willages TO IS_USER;
GRANT SELECT ON vt_persons_lands TO IS_USER;
GRANT SELECT ON vt_lands_totals TO IS_USER;
GRANT SELECT ON vt_contracts TO IS_USER;
COMMIT;
