-- The rows and totals behind the tenants report and the contracts' balances (the tk_
-- tables of schema.sql), made from the t_ tables: filled once for the generated data, then
-- kept in step by triggers whenever accruals, payments, contracts, tenants, plots or use
-- types change.
--
-- Run by db/create-db after the generator, so that its inserts do not fire the triggers.

SET TERM ^;
-- Makes the kept rows and balances of the contracts from first_contract to last_contract
-- again from the t_ tables, and moves their plots' share of the totals from the old rows to
-- the new ones. The rows are inserted in the report's order, so that a database made at once
-- reads its report from consecutive pages. The accrual orders a contract's plots that share
-- an address.
CREATE PROCEDURE tk_refresh (first_contract INTEGER, last_contract INTEGER) AS
BEGIN
  MERGE INTO tk_lands_totals t
  USING (SELECT k.id_use_type, k.rs_year, k.id_willage, k.p_is_org,
                COUNT(*) AS n, SUM(k.a_size) AS s, SUM(k.tadd) AS tadd, SUM(k.tsub) AS tsub
         FROM tk_persons_lands k
         WHERE k.id_contract BETWEEN :first_contract AND :last_contract AND k.grid = 1
         GROUP BY k.id_use_type, k.rs_year, k.id_willage, k.p_is_org) d
  ON t.id_use_type = d.id_use_type AND t.rs_year = d.rs_year AND t.id_willage = d.id_willage
     AND t.p_is_org = d.p_is_org
  WHEN MATCHED THEN
    UPDATE SET zcount = t.zcount - d.n, ssize = t.ssize - d.s, tadd = t.tadd - d.tadd,
               tsub = t.tsub - d.tsub;

  DELETE FROM tk_persons_lands WHERE id_contract BETWEEN :first_contract AND :last_contract;

  INSERT INTO tk_persons_lands (id_contract, r_line, id_accrual, grid, p_name, p_adress, tadd,
                                tsub, a_adress, a_size, ut_name, ut_kkorr, rs_year, c_odate,
                                id_willage, p_is_org, sort_name, id_use_type)
  SELECT r.id_contract,
         ROW_NUMBER() OVER (PARTITION BY r.id_contract
                            ORDER BY r.rs_year, r.grid, r.sort_land, r.id_accrual),
         r.id_accrual, r.grid, r.p_name, r.p_adress, r.tadd,
         r.tsub, r.a_adress, r.a_size, r.ut_name, r.ut_kkorr, r.rs_year, r.c_odate,
         r.id_willage, r.p_is_org, r.sort_name, r.id_use_type
  FROM (
    SELECT c.id_contract, CAST(NULL AS INTEGER) AS id_accrual, 0 AS grid, p.p_name, p.p_adress,
           SUM(a.ac_sum) AS tadd, SUM(a.paid) AS tsub,
           CAST(NULL AS VARCHAR(200)) AS a_adress, CAST(NULL AS INTEGER) AS a_size,
           CAST(NULL AS VARCHAR(100)) AS ut_name, CAST(NULL AS NUMERIC(9,6)) AS ut_kkorr,
           a.rs_year, c.c_odate, c.id_willage, p.p_is_org,
           p.p_name AS sort_name, CAST('' AS VARCHAR(200)) AS sort_land,
           CAST(NULL AS INTEGER) AS id_use_type
    FROM t_contracts c
    JOIN t_persons p ON p.id_person = c.id_person
    JOIN vt_accruals_paid a ON a.id_contract = c.id_contract
    WHERE c.id_contract BETWEEN :first_contract AND :last_contract
    GROUP BY c.id_contract, p.p_name, p.p_adress, a.rs_year, c.c_odate, c.id_willage, p.p_is_org
    UNION ALL
    SELECT c.id_contract, a.id_accrual, 1, CAST(NULL AS VARCHAR(150)), CAST(NULL AS VARCHAR(200)),
           a.ac_sum, a.paid, l.a_adress, l.a_size, u.ut_name, u.ut_kkorr,
           a.rs_year, c.c_odate, c.id_willage, p.p_is_org,
           p.p_name, l.a_adress, l.id_use_type
    FROM t_contracts c
    JOIN t_persons p ON p.id_person = c.id_person
    JOIN vt_accruals_paid a ON a.id_contract = c.id_contract
    JOIN t_lands l ON l.id_land = a.id_land
    JOIN tz_use_types u ON u.id_use_type = l.id_use_type
    WHERE c.id_contract BETWEEN :first_contract AND :last_contract
  ) r
  ORDER BY r.sort_name, r.id_contract, r.rs_year, r.grid, r.sort_land, r.id_accrual;

  DELETE FROM tk_contracts WHERE id_contract BETWEEN :first_contract AND :last_contract;
  INSERT INTO tk_contracts (id_contract, tbalance)
  SELECT k.id_contract, SUM(k.tsub - k.tadd)
  FROM tk_persons_lands k
  WHERE k.id_contract BETWEEN :first_contract AND :last_contract AND k.grid = 0
  GROUP BY k.id_contract;

  MERGE INTO tk_lands_totals t
  USING (SELECT k.id_use_type, k.rs_year, k.id_willage, k.p_is_org,
                COUNT(*) AS n, SUM(k.a_size) AS s, SUM(k.tadd) AS tadd, SUM(k.tsub) AS tsub
         FROM tk_persons_lands k
         WHERE k.id_contract BETWEEN :first_contract AND :last_contract AND k.grid = 1
         GROUP BY k.id_use_type, k.rs_year, k.id_willage, k.p_is_org) d
  ON t.id_use_type = d.id_use_type AND t.rs_year = d.rs_year AND t.id_willage = d.id_willage
     AND t.p_is_org = d.p_is_org
  WHEN MATCHED THEN
    UPDATE SET zcount = t.zcount + d.n, ssize = t.ssize + d.s, tadd = t.tadd + d.tadd,
               tsub = t.tsub + d.tsub
  WHEN NOT MATCHED THEN
    INSERT (id_use_type, rs_year, id_willage, p_is_org, zcount, ssize, tadd, tsub)
    VALUES (d.id_use_type, d.rs_year, d.id_willage, d.p_is_org, d.n, d.s, d.tadd, d.tsub);

  DELETE FROM tk_lands_totals WHERE zcount = 0;
END^
SET TERM ;^
COMMIT;

EXECUTE PROCEDURE tk_refresh(-2147483648, 2147483647);
COMMIT;

SET TERM ^;
CREATE TRIGGER tk_accruals_changed FOR t_accruals AFTER INSERT OR UPDATE OR DELETE AS
BEGIN
  IF (NOT DELETING) THEN EXECUTE PROCEDURE tk_refresh(NEW.id_contract, NEW.id_contract);
  IF (DELETING OR OLD.id_contract <> NEW.id_contract) THEN
    EXECUTE PROCEDURE tk_refresh(OLD.id_contract, OLD.id_contract);
END^

CREATE TRIGGER tk_payments_changed FOR t_payments AFTER INSERT OR UPDATE OR DELETE AS
  DECLARE c INTEGER;
BEGIN
  IF (NOT DELETING) THEN BEGIN
    SELECT id_contract FROM t_accruals WHERE id_accrual = NEW.id_accrual INTO c;
    EXECUTE PROCEDURE tk_refresh(c, c);
  END
  IF (DELETING OR OLD.id_accrual <> NEW.id_accrual) THEN BEGIN
    SELECT id_contract FROM t_accruals WHERE id_accrual = OLD.id_accrual INTO c;
    EXECUTE PROCEDURE tk_refresh(c, c);
  END
END^

-- Contracts, tenants and plots leave the kept rows alone while they have no accruals, and
-- cannot be deleted while they have some; only what the rows show or sort by refreshes them.
CREATE TRIGGER tk_contracts_changed FOR t_contracts AFTER UPDATE AS
BEGIN
  IF (NEW.id_contract IS DISTINCT FROM OLD.id_contract OR NEW.id_person IS DISTINCT FROM OLD.id_person OR
      NEW.id_willage IS DISTINCT FROM OLD.id_willage OR NEW.c_odate IS DISTINCT FROM OLD.c_odate) THEN BEGIN
    EXECUTE PROCEDURE tk_refresh(OLD.id_contract, OLD.id_contract);
    IF (NEW.id_contract <> OLD.id_contract) THEN EXECUTE PROCEDURE tk_refresh(NEW.id_contract, NEW.id_contract);
  END
END^

CREATE TRIGGER tk_persons_changed FOR t_persons AFTER UPDATE AS
  DECLARE c INTEGER;
BEGIN
  IF (NEW.p_name IS DISTINCT FROM OLD.p_name OR NEW.p_adress IS DISTINCT FROM OLD.p_adress OR
      NEW.p_is_org IS DISTINCT FROM OLD.p_is_org) THEN
    FOR SELECT id_contract FROM t_contracts WHERE id_person = NEW.id_person INTO c DO
      EXECUTE PROCEDURE tk_refresh(c, c);
END^

CREATE TRIGGER tk_lands_changed FOR t_lands AFTER UPDATE AS
  DECLARE c INTEGER;
BEGIN
  IF (NEW.a_adress IS DISTINCT FROM OLD.a_adress OR NEW.a_size IS DISTINCT FROM OLD.a_size OR
      NEW.id_use_type IS DISTINCT FROM OLD.id_use_type) THEN
    FOR SELECT DISTINCT id_contract FROM t_accruals WHERE id_land = NEW.id_land INTO c DO
      EXECUTE PROCEDURE tk_refresh(c, c);
END^

-- A use type's name and coefficient are shown by its plots' rows; the totals take its name
-- when they are read.
CREATE TRIGGER tk_use_types_changed FOR tz_use_types AFTER UPDATE AS
BEGIN
  IF (NEW.ut_name IS DISTINCT FROM OLD.ut_name OR NEW.ut_kkorr IS DISTINCT FROM OLD.ut_kkorr) THEN
    UPDATE tk_persons_lands SET ut_name = NEW.ut_name, ut_kkorr = NEW.ut_kkorr
    WHERE id_use_type = NEW.id_use_type;
END^
SET TERM ;^

-- The triggers keep the rows whoever changes the t_ tables.
GRANT SELECT ON t_contracts TO PROCEDURE tk_refresh;
GRANT SELECT ON t_persons TO PROCEDURE tk_refresh;
GRANT SELECT ON t_lands TO PROCEDURE tk_refresh;
GRANT SELECT ON tz_use_types TO PROCEDURE tk_refresh;
GRANT SELECT ON vt_accruals_paid TO PROCEDURE tk_refresh;
GRANT SELECT, INSERT, UPDATE, DELETE ON tk_persons_lands TO PROCEDURE tk_refresh;
GRANT SELECT, INSERT, UPDATE, DELETE ON tk_lands_totals TO PROCEDURE tk_refresh;
GRANT SELECT, INSERT, UPDATE, DELETE ON tk_contracts TO PROCEDURE tk_refresh;
GRANT EXECUTE ON PROCEDURE tk_refresh TO TRIGGER tk_accruals_changed;
GRANT EXECUTE ON PROCEDURE tk_refresh TO TRIGGER tk_payments_changed;
GRANT EXECUTE ON PROCEDURE tk_refresh TO TRIGGER tk_contracts_changed;
GRANT EXECUTE ON PROCEDURE tk_refresh TO TRIGGER tk_persons_changed;
GRANT EXECUTE ON PROCEDURE tk_refresh TO TRIGGER tk_lands_changed;
GRANT SELECT ON t_accruals TO TRIGGER tk_payments_changed;
GRANT SELECT ON t_contracts TO TRIGGER tk_persons_changed;
GRANT SELECT ON t_accruals TO TRIGGER tk_lands_changed;
GRANT UPDATE ON tk_persons_lands TO TRIGGER tk_use_types_changed;
COMMIT;
